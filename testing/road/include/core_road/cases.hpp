// The exchanges that the tests and the fault report run: each makes its own network with the
// faults on host 0's link (the robot's), runs the tools in the hosts and returns the figures.
#ifndef CORE_ROAD__CASES_HPP_
#define CORE_ROAD__CASES_HPP_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core_road/figures.hpp"
#include "core_road/network.hpp"

namespace core_road
{

struct programs
{
  std::string core_topic;
  std::string numbered;  // road_numbered
  std::string probe;     // road_probe
};

struct link_faults
{
  unsigned loss_percent = 0;
  unsigned delay_ms = 0;
  unsigned jitter_ms = 0;
};

// "clean", "20 % loss", "50±20 ms, 5 % loss"
std::string describe(const link_faults & faults);

// A network of this many hosts with the faults on host 0's link.
std::unique_ptr<network> faulty_network(size_t hosts, const link_faults & faults);

struct outcome
{
  figures got;
  bool numbered = true;  // false: the samples carry no number, order and latency are not known
  bool timed = true;     // false: the latency figures mean nothing (a replay of old stamps)
  double seconds = 0;    // the whole exchange, discovery included
  std::string trouble;   // what the programs said on standard error when a figure fell short
};

// "sent 200 arrived 160 lost 40 out of order 0 corrupt 0 p50 3.1 ms p99 9.0 ms in 6.2 s"
std::string summary_of(const outcome & o);

struct stream_case
{
  size_t count = 100;
  double rate = 100;
  size_t floats = 16;
  bool reliable = true;
  uint32_t depth = 10;  // the sender's keep-last history
  link_faults faults;
  double quiet_s = 5;  // the reader stops after this long without a sample
  double settle_s = 0.5;
  double wait_s = 20;  // the sender's wait for a subscription, and for acknowledgments
  // The loss begins when discovery is over, just before the first report: the figures are the
  // data's alone.
  bool loss_after_discovery = false;
};

// road_numbered on host 0 to `core_topic echo` on host 1, both with the case's reliability.
outcome numbered_to_echo(const programs & p, const stream_case & c);

struct publisher_restart
{
  size_t first_arrived = 0;  // reports of the publisher that was killed, as echo printed them
  outcome second;            // of the restarted publisher's reports
  // The publishers that echo said joined the topic ("publisher GUID joined /numbered"), before
  // the kill and after the restart.
  std::vector<std::string> joined_before;
  std::vector<std::string> joined_after;
};

// road_numbered on host 0 to echo on host 1, killed (SIGKILL) once echo has printed `before_kill`
// of its reports and started again with the case's count.
publisher_restart numbered_across_publisher_restart(
  const programs & p, const stream_case & c, size_t before_kill);

// The GUIDs of echo's "publisher GUID joined TOPIC" lines, in their order.
std::vector<std::string> publishers_joined(const std::string & err, const std::string & topic);

// `core_topic pub --times` on host 0 to echo on host 1; the samples are alike, so only counted.
outcome pub_times_to_echo(const programs & p, const stream_case & c);

struct recording
{
  outcome bag;       // what `core_topic record` on host 1 stored, in the bag's order
  outcome playback;  // what echo on host 2 got when host 1 played the bag
};

// Numbered reports from host 0 recorded on host 1, then played from there to host 2.
recording record_and_play(const programs & p, const stream_case & c);

struct killed_recording
{
  outcome bag;  // the bag's numbered reports, in its order; sent: the highest number stored
  // Every report sent until then is in the bag: the unbroken run from report 1 reaches one sent
  // at this time or later (missing reports carry no stamp, so this errs by up to a period).
  int64_t complete_until_ns = 0;
  int64_t killed_ns = 0;
  command_result info;                   // `core_topic bag info BAG`
  int echo_status = -1;                  // `core_topic bag echo BAG`
  std::vector<uint64_t> stored_numbers;  // as the bag reader got them
  std::vector<uint64_t> echoed_numbers;  // as bag echo printed them
};

// Numbered reports from host 0 recorded on host 1 (`core_topic record`), the faults set once
// discovery is over; the recorder is killed (SIGKILL) `kill_after_s` after the first report,
// then the bag is read.
killed_recording recording_killed_mid_stream(
  const programs & p, const stream_case & c, double kill_after_s);

// `calls` runs of `core_topic call`, one after another, from host 0 to `core_topic serve` on
// host 1; latency is each call's run time, discovery included. With restart_before in
// 1..calls, serve is killed (SIGKILL) before that call and started again.
outcome service_calls(
  const programs & p, size_t calls, const link_faults & faults, double call_timeout_s,
  size_t restart_before = 0);

// UDP round trips from host 0 to host 1 under load: `count` datagrams of `size` bytes, one every
// interval_ms, echoed back; latency is the round trip.
outcome round_trips(
  const programs & p, network & net, size_t count, double interval_ms, size_t size);

}  // namespace core_road

#endif  // CORE_ROAD__CASES_HPP_
