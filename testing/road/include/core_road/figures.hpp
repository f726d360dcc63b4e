// Numbered reports, and what a reader got of them: arrived, lost, out of order, corrupt, latency.
#ifndef CORE_ROAD__FIGURES_HPP_
#define CORE_ROAD__FIGURES_HPP_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_road/network.hpp"

namespace core_road
{

// One report as a reader got it. number 0: not a numbered report at all.
struct arrival
{
  uint64_t number = 0;
  int64_t sent_ns = 0;
  int64_t arrived_ns = 0;
  bool intact = false;  // every field that follows from the number has its value
};

struct figures
{
  size_t sent = 0;
  size_t arrived = 0;  // distinct numbers among those sent
  size_t lost = 0;
  size_t duplicates = 0;
  size_t out_of_order = 0;       // arrived after a higher number
  size_t corrupt = 0;            // not intact, or a number that was not sent
  std::optional<double> p50_ms;  // arrival minus send time
  std::optional<double> p99_ms;
};

// Figures of arrivals, in the order the reader got them, of reports 1..sent.
figures figures_of(size_t sent, const std::vector<arrival> & arrivals);

// Nearest-rank percentile of values, q in [0, 1]; nullopt when there are none.
std::optional<double> percentile(std::vector<double> values, double q);

// The field values, as the YAML mapping that `core_topic pub` takes, of report `n` sent at
// `sent_ns`: number and time in robot_state_name, and values that follow from n; with the
// dof_pos of numbered_floats, which every report shares, a reader can tell an intact report
// from a damaged one.
std::string numbered_values(uint64_t n, int64_t sent_ns);
std::string numbered_floats(size_t floats);

// What a RobotReport in YAML, as echo prints it, says of its number; number 0 when it is not a
// numbered report.
arrival numbered_arrival(const std::string & report, int64_t arrived_ns);

// The YAML documents that echo wrote, each with the time its end was read from echo's output.
struct document
{
  std::string text;
  int64_t read_ns;
};
std::vector<document> documents_of(const process & echo);

// The numbered reports among echo's documents.
std::vector<arrival> arrivals_in_echo(const process & echo);

}  // namespace core_road

#endif  // CORE_ROAD__FIGURES_HPP_
