#include "core_middleware/endpoints.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/node_graph.hpp"
#include "fastdds/dds/publisher/qos/DataWriterQos.hpp"
#include "fastdds/dds/subscriber/SampleInfo.hpp"
#include "fastdds/dds/subscriber/qos/DataReaderQos.hpp"

namespace core_middleware
{

namespace
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

constexpr auto poll_interval = std::chrono::milliseconds(20);
constexpr auto wait_slice = std::chrono::milliseconds(100);

// The ROS QoS go over what the profiles give, as rmw_fastrtps puts them; so do our middleware
// settings, unless the profiles' are asked for.
template <typename Qos>
void apply(const endpoint_qos & qos, const endpoint_profiles & profiles, Qos & to)
{
  to.reliability().kind =
    qos.reliable ? dds::RELIABLE_RELIABILITY_QOS : dds::BEST_EFFORT_RELIABILITY_QOS;
  to.durability().kind =
    qos.transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
  to.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  to.history().depth = static_cast<int32_t>(std::max<uint32_t>(qos.depth, 1));
  if (profiles.apply && profiles.qos_from_xml) {
    return;
  }
  // Payloads of unbounded types grow with the samples instead of a fixed limit.
  to.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  to.data_sharing().off();
}

bool stopped(stop_flag stop) { return stop != nullptr && stop->load(); }

eprosima::fastrtps::Duration_t dds_duration(std::chrono::nanoseconds d)
{
  return eprosima::fastrtps::Duration_t(
    static_cast<int32_t>(d.count() / 1000000000), static_cast<uint32_t>(d.count() % 1000000000));
}

// The names of rmw's QoS policy kinds, which the ROS 2 warnings print.
const char * ros_policy_name(uint32_t id)
{
  switch (id) {
    case dds::DURABILITY_QOS_POLICY_ID:
      return "DURABILITY";
    case dds::DEADLINE_QOS_POLICY_ID:
      return "DEADLINE";
    case dds::LIVELINESS_QOS_POLICY_ID:
      return "LIVELINESS";
    case dds::RELIABILITY_QOS_POLICY_ID:
      return "RELIABILITY";
    case dds::HISTORY_QOS_POLICY_ID:
      return "HISTORY";
    case dds::LIFESPAN_QOS_POLICY_ID:
      return "LIFESPAN";
    default:
      return "INVALID";
  }
}

std::string shown_topic(const std::string & dds_topic)
{
  const std::string ros = ros_topic_name(dds_topic);
  return ros.empty() ? dds_topic : ros;
}

// Profiles are looked up by the ROS name of the topic ("/scan"), as rmw_fastrtps looks them up,
// and by the DDS name of a topic that has none. Without profiles, Fast DDS's own defaults: it
// loads the profiles by itself, and loopback ignores them.
dds::DataWriterQos writer_base_qos(
  const endpoint_profiles & profiles, dds::Publisher & publisher, const std::string & dds_topic)
{
  if (!profiles.apply) {
    return dds::DataWriterQos();
  }
  dds::DataWriterQos qos = publisher.get_default_datawriter_qos();
  publisher.get_datawriter_qos_from_profile(shown_topic(dds_topic), qos);
  return qos;
}

dds::DataReaderQos reader_base_qos(
  const endpoint_profiles & profiles, dds::Subscriber & subscriber, const std::string & dds_topic)
{
  if (!profiles.apply) {
    return dds::DataReaderQos();
  }
  dds::DataReaderQos qos = subscriber.get_default_datareader_qos();
  subscriber.get_datareader_qos_from_profile(shown_topic(dds_topic), qos);
  return qos;
}

}  // namespace

incompatible_qos incompatible_qos_record::get() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void incompatible_qos_record::set_callback(incompatible_qos_callback callback)
{
  incompatible_qos seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    seen = seen_;
  }
  if (callback && seen.count > 0) {
    callback(seen);
  }
}

void incompatible_qos_record::note(uint32_t count, uint32_t policy_id)
{
  incompatible_qos seen;
  incompatible_qos_callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.count = count;
    seen_.last_policy = ros_policy_name(policy_id);
    seen = seen_;
    callback = callback_;
  }
  // Outside the lock: the callback may ask for the record.
  if (callback) {
    callback(seen);
  }
}

Publication::Publication(
  Participant & participant, dds::TopicDataType * type, const std::string & dds_topic,
  const endpoint_qos & qos)
: participant_(participant)
{
  dds::Topic & topic = participant.topic(dds_topic, type);
  const endpoint_profiles & profiles = participant.profiles();
  // The factory's default is the default profile's, which loopback ignores; Fast DDS takes the
  // default only when given the constant itself.
  publisher_ = profiles.apply ? participant.get().create_publisher(dds::PUBLISHER_QOS_DEFAULT)
                              : participant.get().create_publisher(dds::PublisherQos());
  if (publisher_ == nullptr) {
    throw std::runtime_error("cannot create a publisher for " + dds_topic);
  }
  dds::DataWriterQos writer_qos = writer_base_qos(profiles, *publisher_, dds_topic);
  apply(qos, profiles, writer_qos);
  writer_ = publisher_->create_datawriter(
    &topic, writer_qos, this,
    dds::StatusMask::publication_matched() << dds::StatusMask::offered_incompatible_qos());
  if (writer_ == nullptr) {
    participant.get().delete_publisher(publisher_);
    throw std::runtime_error("cannot create a writer for " + dds_topic);
  }
  participant.graph().add_endpoint(writer_->guid(), true);
}

Publication::~Publication()
{
  participant_.graph().remove_endpoint(writer_->guid());
  writer_->set_listener(nullptr);
  publisher_->delete_datawriter(writer_);
  participant_.get().delete_publisher(publisher_);
}

size_t Publication::matched_subscriptions() const
{
  dds::PublicationMatchedStatus status;
  writer_->get_publication_matched_status(status);
  return static_cast<size_t>(std::max(status.current_count, 0));
}

void Publication::on_publication_matched(
  dds::DataWriter *, const dds::PublicationMatchedStatus & info)
{
  const rtps::GUID_t reader = rtps::iHandle2GUID(info.last_subscription_handle);
  std::lock_guard<std::mutex> lock(matched_mutex_);
  if (info.current_count_change > 0) {
    matched_readers_.insert(reader);
  } else if (info.current_count_change < 0) {
    matched_readers_.erase(reader);
  }
}

void Publication::on_offered_incompatible_qos(
  dds::DataWriter *, const dds::OfferedIncompatibleQosStatus & status)
{
  incompatible_.note(status.total_count, status.last_policy_id);
}

bool Publication::matches(const rtps::GUID_t & reader) const
{
  std::lock_guard<std::mutex> lock(matched_mutex_);
  return matched_readers_.count(reader) != 0;
}

bool Publication::wait_for_reader(
  const rtps::GUID_t & reader, steady_clock::time_point deadline, stop_flag stop)
{
  while (!matches(reader)) {
    if (stopped(stop) || steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return true;
}

bool Publication::wait_for_subscriptions(
  size_t count, steady_clock::time_point deadline, stop_flag stop)
{
  while (matched_subscriptions() < count) {
    if (stopped(stop) || steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return true;
}

bool Publication::publish(const void * data) { return writer_->write(const_cast<void *>(data)); }

bool Publication::publish(const void * data, rtps::WriteParams & params)
{
  return writer_->write(const_cast<void *>(data), params);
}

bool Publication::wait_for_acknowledgments(std::chrono::milliseconds timeout)
{
  return writer_->wait_for_acknowledgments(dds_duration(timeout)) == ReturnCode_t::RETCODE_OK;
}

Subscription::Subscription(
  Participant & participant, dds::TopicDataType * type, const std::string & dds_topic,
  const endpoint_qos & qos)
: participant_(participant), dds_topic_(dds_topic)
{
  dds::Topic & topic = participant.topic(dds_topic, type);
  const endpoint_profiles & profiles = participant.profiles();
  subscriber_ = profiles.apply ? participant.get().create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT)
                               : participant.get().create_subscriber(dds::SubscriberQos());
  if (subscriber_ == nullptr) {
    throw std::runtime_error("cannot create a subscriber for " + dds_topic);
  }
  dds::DataReaderQos reader_qos = reader_base_qos(profiles, *subscriber_, dds_topic);
  apply(qos, profiles, reader_qos);
  reader_ = subscriber_->create_datareader(
    &topic, reader_qos, this, dds::StatusMask::requested_incompatible_qos());
  if (reader_ == nullptr) {
    participant.get().delete_subscriber(subscriber_);
    throw std::runtime_error("cannot create a reader for " + dds_topic);
  }
  participant.graph().add_endpoint(reader_->guid(), false);
}

Subscription::~Subscription()
{
  participant_.graph().remove_endpoint(reader_->guid());
  reader_->set_listener(nullptr);
  subscriber_->delete_datareader(reader_);
  participant_.get().delete_subscriber(subscriber_);
}

void Subscription::on_requested_incompatible_qos(
  dds::DataReader *, const dds::RequestedIncompatibleQosStatus & status)
{
  incompatible_.note(status.total_count, status.last_policy_id);
}

size_t Subscription::matched_publications() const
{
  dds::SubscriptionMatchedStatus status;
  reader_->get_subscription_matched_status(status);
  return static_cast<size_t>(std::max(status.current_count, 0));
}

void Subscription::report_dropped(const std::string & reason)
{
  ++dropped_;
  const std::string line = "dropped a sample on " + shown_topic(dds_topic_) + ": " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool Subscription::take(
  void * data, steady_clock::time_point deadline, stop_flag stop, dds::SampleInfo * info_out)
{
  while (!stopped(stop)) {
    dds::SampleInfo info;
    const ReturnCode_t taken = reader_->take_next_sample(data, &info);
    // Fast DDS skips a sample that does not deserialize and goes on to the next one in the same
    // call, so a refusal may come with a sample taken.
    const std::string failure = take_deserialize_failure();
    if (!failure.empty()) {
      report_dropped(failure);
    }
    if (taken == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) {
        if (info_out != nullptr) {
          *info_out = info;
        }
        return true;
      }
      continue;
    }
    const auto now = steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    const auto slice = std::min<steady_clock::duration>(deadline - now, wait_slice);
    reader_->wait_for_unread_message(
      dds_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(slice)));
  }
  return false;
}

}  // namespace core_middleware
