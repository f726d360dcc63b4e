// Records topics into a bag as their publishers appear (or at once, when their type is given),
// each sample as it travelled with the time the recorder took it.
#ifndef CORE_TRANSPORT__RECORDER_HPP_
#define CORE_TRANSPORT__RECORDER_HPP_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core_bag/bag.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/participant.hpp"
#include "core_transport/fitted_subscription.hpp"

namespace core_transport
{

// A recording commits at least this often: a recorder that dies loses at most this much.
constexpr auto commit_interval = std::chrono::seconds(1);

// Topics of every type are recorded: those that no served type reads are stored as their bytes
// came, under the ROS name of their DDS type ("pkg/msg/Thing" for "pkg::msg::dds_::Thing_").
struct recorder_options
{
  std::set<std::string> topics;  // ROS names ("/robot_report")
  bool all = false;              // and every ROS topic
  // ROS names with the ROS name of their served type: subscribed to at once, without waiting
  // for discovery to show a publisher, so that nothing published after the start is missed.
  std::map<std::string, std::string> typed;
  // And every ROS topic whose name this matches somewhere (std::regex_search).
  std::optional<std::regex> regex;
  // None of the topics whose name this matches somewhere, named or not.
  std::optional<std::regex> exclude;
};

// The type name a bag stores for a DDS type: its ROS name, or the DDS name itself when it is
// not a ROS type's.
std::string stored_type_name(const std::string & dds_type);

struct recorded_count
{
  std::string topic;  // ROS name
  uint64_t messages = 0;
  uint64_t bytes = 0;
};

struct recorder_events
{
  // A topic's first publisher was found and its recording begins (ROS names).
  std::function<void(const std::string & topic, const std::string & type)> recording;
  // A line for a topic whose publishers are of more than one type: only those of the first type
  // found are recorded.
  std::function<void(const std::string & line)> refused;
  // The bag was committed; the counts of every recorded topic so far.
  std::function<void(const std::vector<recorded_count> & counts)> committed;
};

class Recorder
{
public:
  // Records into `bag` through `participant`; both must outlive the recorder.
  Recorder(
    core_middleware::Participant & participant, core_bag::writer & bag, recorder_options options,
    recorder_events events = {});
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder & operator=(const Recorder &) = delete;

  // Records until stop is set.
  void run(core_middleware::stop_flag stop);
  // One round of run(): subscribes to the topics that discovery found since the last look (at
  // most every 100 ms), writes every sample waiting, commits when a commit is due; true when it
  // wrote a sample.
  bool record_once();

  std::vector<recorded_count> counts() const;  // in the order of the DDS topic names
  uint64_t total() const { return total_; }
  // The named topics that no publisher was found for.
  std::vector<std::string> not_found() const;

private:
  struct recorded_topic
  {
    std::string ros_name;
    std::unique_ptr<FittedSubscription> subscription;
    recorded_count count;
  };

  // Whether a DDS topic that discovery shows is to be recorded.
  bool wanted(const std::string & dds_topic) const;
  void subscribe_new();
  void subscribe(
    const std::string & dds_topic, const std::string & dds_type,
    const std::vector<core_middleware::endpoint_qos> & offered);
  // The time a sample is stored with: when it was taken, and later than the one before, so
  // that the bag's order by time is the order of delivery.
  int64_t next_stamp();

  core_middleware::Participant & participant_;
  core_bag::writer & bag_;
  std::set<std::string> named_;  // DDS names
  bool all_;
  std::optional<std::regex> regex_;
  std::optional<std::regex> exclude_;
  recorder_events events_;
  std::map<std::string, recorded_topic> recorded_;  // by DDS topic
  core_middleware::serialized_sample sample_;
  steady_clock::time_point next_discovery_;
  steady_clock::time_point next_commit_;
  uint64_t total_ = 0;
  int64_t last_stamp_ = 0;
};

}  // namespace core_transport

#endif  // CORE_TRANSPORT__RECORDER_HPP_
