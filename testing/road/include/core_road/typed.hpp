// What needs the served message types: publishing numbered reports, reading them from a bag.
#ifndef CORE_ROAD__TYPED_HPP_
#define CORE_ROAD__TYPED_HPP_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core_road/figures.hpp"

namespace core_road
{

struct numbered_options
{
  std::string topic = "/numbered";
  size_t count = 100;
  double rate = 100.0;  // per second
  size_t floats = 16;   // in dof_pos
  bool reliable = true;
  uint32_t depth = 10;    // keep last, the ROS 2 default as `core_topic pub` uses it
  double wait_s = 20.0;   // for a subscription, and for the acknowledgments at the end
  double settle_s = 0.5;  // after the subscriptions stop changing, as `core_topic pub`
  // Called once the subscriptions have settled, before the first report.
  std::function<void()> on_matched;
};

// Publishes reports 1..count on the machine's networks, at the rate, each stamped just before it
// is written; what `core_topic pub --times` does, with a number in every report. Returns the
// number written; stops early when `stop` is set. Throws std::runtime_error when the writer
// cannot be made or refuses a sample.
size_t publish_numbered(const numbered_options & options, const std::atomic<bool> & stop);

// The numbered RobotReports of a bag's topic in the bag's order (by timestamp), with the bag's
// timestamps as their arrival; a message that does not decode is one that is not intact.
std::vector<arrival> arrivals_in_bag(const std::string & folder, const std::string & topic);

}  // namespace core_road

#endif  // CORE_ROAD__TYPED_HPP_
