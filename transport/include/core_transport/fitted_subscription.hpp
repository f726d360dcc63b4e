// Subscriptions that fit their QoS to the publishers that discovery finds on their topic, as the
// ROS 2 tools do: a reader that every publisher can match.
#ifndef CORE_TRANSPORT__FITTED_SUBSCRIPTION_HPP_
#define CORE_TRANSPORT__FITTED_SUBSCRIPTION_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_middleware/endpoints.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/participant.hpp"
#include "fastdds/dds/subscriber/SampleInfo.hpp"

namespace core_transport
{

using std::chrono::steady_clock;

// The publishers on a DDS topic that discovery knows; only those of one DDS type unless it is
// empty.
std::vector<core_middleware::discovered_endpoint> publishers_on(
  const core_middleware::Participant & participant, const std::string & dds_topic,
  const std::string & dds_type = {});

// A reader that matches every publisher among these: best effort when any of them is, transient
// local only when all of them are; the ROS 2 default when there are none.
core_middleware::endpoint_qos qos_matching(
  const std::vector<core_middleware::discovered_endpoint> & publishers);

// Waits until discovery knows a publisher on the topic (of the type unless it is empty), the
// deadline passes or stop is set; the publishers known then.
std::vector<core_middleware::discovered_endpoint> wait_for_publishers(
  const core_middleware::Participant & participant, const std::string & dds_topic,
  const std::string & dds_type, steady_clock::time_point deadline, core_middleware::stop_flag stop);

// What a fitted subscription takes: messages through a type's callbacks, or samples as they
// travelled (core_middleware::serialized_sample) under a DDS type name.
struct reader_type
{
  std::string dds_type;
  std::function<eprosima::fastdds::dds::TopicDataType *()> make;
};
reader_type messages_of(const core_middleware::message_type & type);
reader_type samples_of(const std::string & dds_type);

struct fitting
{
  // Used as it is, and never changed, when given.
  std::optional<core_middleware::endpoint_qos> given;
  // Without given QoS: how long to wait for a first publisher of the type before subscribing.
  steady_clock::duration publisher_wait{0};
  core_middleware::stop_flag stop = nullptr;  // ends that wait early
  uint32_t depth = core_middleware::ros_default_qos.depth;
  // Never transient local: only what is published from now on, not the publishers' past.
  bool volatile_only = false;
  // Follow the publishers that appear later: a take that waits looks at discovery every
  // follow_interval, subscribes again when they need other QoS, and calls other_type once for
  // each DDS type other than its own that the topic is published with.
  bool follow = false;
  steady_clock::duration follow_interval = std::chrono::milliseconds(250);
  std::function<void(const std::string & dds_type)> other_type;
  // While following: a publisher of the type joined or left after the subscription began.
  std::function<void(const core_middleware::discovered_endpoint & publisher, bool joined)>
    publisher_change;
  // Samples of a publisher that never reached this reader: the sequence numbers of a writer
  // jumped by more than one (lost under best effort, or replaced in a keep-last history before
  // a repair could bring them).
  std::function<void(uint64_t missing)> gap;
  // Publishers whose QoS the reader cannot match (given QoS that asks for more than they offer),
  // for each one discovery finds; called in a Fast DDS thread.
  core_middleware::incompatible_qos_callback incompatible;
};

class FittedSubscription
{
public:
  // Throws std::runtime_error when Fast DDS refuses the topic or the reader.
  FittedSubscription(
    core_middleware::Participant & participant, reader_type type, const std::string & dds_topic,
    fitting fit);

  // As core_middleware::Subscription::take, following the publishers while it waits.
  bool take(
    void * data, steady_clock::time_point deadline, core_middleware::stop_flag stop,
    eprosima::fastdds::dds::SampleInfo * info = nullptr);

  // Subscribes again when the publishers known now need another reliability or durability;
  // true when it did. Never with given QoS.
  bool refit();

  const core_middleware::endpoint_qos & qos() const { return qos_; }
  core_middleware::Subscription & subscription() { return *subscription_; }

private:
  core_middleware::endpoint_qos fitted() const;
  void follow();
  void note_sequence(const eprosima::fastdds::dds::SampleInfo & info);
  void subscribe();

  core_middleware::Participant & participant_;
  reader_type type_;
  std::string dds_topic_;
  fitting fit_;
  core_middleware::endpoint_qos qos_;
  std::unique_ptr<core_middleware::Subscription> subscription_;
  std::set<std::string> other_types_;
  std::map<std::string, core_middleware::discovered_endpoint> publishers_;  // by GUID
  steady_clock::time_point next_follow_;
  std::map<eprosima::fastrtps::rtps::GUID_t, int64_t> last_sequence_;  // by writer
};

}  // namespace core_transport

#endif  // CORE_TRANSPORT__FITTED_SUBSCRIPTION_HPP_
