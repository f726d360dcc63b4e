// Publishers and subscriptions of a ROS topic, with the QoS and waits that ROS 2 tools use.
#ifndef CORE_MIDDLEWARE__ENDPOINTS_HPP_
#define CORE_MIDDLEWARE__ENDPOINTS_HPP_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core_middleware/data_types.hpp"
#include "core_middleware/participant.hpp"
#include "fastdds/dds/publisher/DataWriter.hpp"
#include "fastdds/dds/publisher/DataWriterListener.hpp"
#include "fastdds/dds/publisher/Publisher.hpp"
#include "fastdds/dds/subscriber/DataReader.hpp"
#include "fastdds/dds/subscriber/DataReaderListener.hpp"
#include "fastdds/dds/subscriber/SampleInfo.hpp"
#include "fastdds/dds/subscriber/Subscriber.hpp"
#include "fastdds/rtps/common/WriteParams.h"

namespace core_middleware
{

using std::chrono::steady_clock;

// The ROS 2 Humble default: reliable, volatile, keep last 10.
constexpr endpoint_qos ros_default_qos{};

// A flag that ends waits early, set from a signal handler; may be null.
using stop_flag = const std::atomic<bool> *;

// The endpoints on the topic that discovery found and this one cannot match for their QoS: how
// many, and the policy that failed for the last of them, as ROS 2 names it ("RELIABILITY",
// "DURABILITY"; "INVALID" for a policy ROS 2 does not set).
struct incompatible_qos
{
  uint32_t count = 0;
  std::string last_policy;
};
// Called in a Fast DDS thread for each such endpoint found.
using incompatible_qos_callback = std::function<void(const incompatible_qos &)>;

// Keeps what the incompatible-QoS notices of one endpoint told, and tells the callback.
class incompatible_qos_record
{
public:
  incompatible_qos get() const;
  // When some were found already, the callback is called at once with what is known.
  void set_callback(incompatible_qos_callback callback);
  void note(uint32_t count, uint32_t policy_id);

private:
  mutable std::mutex mutex_;
  incompatible_qos seen_;
  incompatible_qos_callback callback_;
};

class Publication : private eprosima::fastdds::dds::DataWriterListener
{
public:
  // The data type is built for this publication; throws std::runtime_error when Fast DDS
  // refuses the topic or the writer.
  Publication(
    Participant & participant, eprosima::fastdds::dds::TopicDataType * type,
    const std::string & dds_topic, const endpoint_qos & qos);
  ~Publication() override;
  Publication(const Publication &) = delete;
  Publication & operator=(const Publication &) = delete;

  // Waits until at least `count` subscriptions match, the deadline passes or stop is set.
  bool wait_for_subscriptions(size_t count, steady_clock::time_point deadline, stop_flag stop);
  size_t matched_subscriptions() const;
  // Whether this reader is among the matched subscriptions.
  bool matches(const eprosima::fastrtps::rtps::GUID_t & reader) const;
  bool wait_for_reader(
    const eprosima::fastrtps::rtps::GUID_t & reader, steady_clock::time_point deadline,
    stop_flag stop);

  // Writes one sample (a message of the data type); false when Fast DDS refuses it. With
  // params, the sample carries their related identity and they get the sample's own.
  bool publish(const void * data);
  bool publish(const void * data, eprosima::fastrtps::rtps::WriteParams & params);
  // Waits until every matched reliable reader acknowledged what was written.
  bool wait_for_acknowledgments(std::chrono::milliseconds timeout);

  const eprosima::fastrtps::rtps::GUID_t & guid() const { return writer_->guid(); }
  // What the writer was made with: the profiles' QoS under the ROS ones.
  eprosima::fastdds::dds::DataWriterQos writer_qos() const { return writer_->get_qos(); }

  // Subscriptions on the topic that request QoS this writer does not offer.
  incompatible_qos incompatible() const { return incompatible_.get(); }
  void on_incompatible_qos(incompatible_qos_callback callback)
  {
    incompatible_.set_callback(std::move(callback));
  }

private:
  void on_publication_matched(
    eprosima::fastdds::dds::DataWriter *,
    const eprosima::fastdds::dds::PublicationMatchedStatus & info) override;
  void on_offered_incompatible_qos(
    eprosima::fastdds::dds::DataWriter *,
    const eprosima::fastdds::dds::OfferedIncompatibleQosStatus & status) override;

  Participant & participant_;
  eprosima::fastdds::dds::Publisher * publisher_ = nullptr;
  eprosima::fastdds::dds::DataWriter * writer_ = nullptr;
  // The readers matched now, as the match notices tell them one by one.
  mutable std::mutex matched_mutex_;
  std::set<eprosima::fastrtps::rtps::GUID_t> matched_readers_;
  incompatible_qos_record incompatible_;
};

class Subscription : private eprosima::fastdds::dds::DataReaderListener
{
public:
  Subscription(
    Participant & participant, eprosima::fastdds::dds::TopicDataType * type,
    const std::string & dds_topic, const endpoint_qos & qos);
  ~Subscription() override;
  Subscription(const Subscription &) = delete;
  Subscription & operator=(const Subscription &) = delete;

  // Takes the next sample into `data` (a message of the data type), waiting until the deadline
  // or until stop is set. A sample that cannot be deserialized is dropped with one line on
  // standard error naming the topic and the reason, and the wait goes on. The sample's info
  // (identities, receive time) is stored in `info` when it is not null.
  bool take(
    void * data, steady_clock::time_point deadline, stop_flag stop,
    eprosima::fastdds::dds::SampleInfo * info = nullptr);

  // The line for a sample dropped after it was taken.
  void report_dropped(const std::string & reason);

  size_t matched_publications() const;
  size_t dropped() const { return dropped_; }
  const eprosima::fastrtps::rtps::GUID_t & guid() const { return reader_->guid(); }
  eprosima::fastdds::dds::DataReaderQos reader_qos() const { return reader_->get_qos(); }

  // Publishers on the topic that offer QoS this reader requests more of.
  incompatible_qos incompatible() const { return incompatible_.get(); }
  void on_incompatible_qos(incompatible_qos_callback callback)
  {
    incompatible_.set_callback(std::move(callback));
  }

private:
  void on_requested_incompatible_qos(
    eprosima::fastdds::dds::DataReader *,
    const eprosima::fastdds::dds::RequestedIncompatibleQosStatus & status) override;

  Participant & participant_;
  std::string dds_topic_;
  eprosima::fastdds::dds::Subscriber * subscriber_ = nullptr;
  eprosima::fastdds::dds::DataReader * reader_ = nullptr;
  size_t dropped_ = 0;
  incompatible_qos_record incompatible_;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__ENDPOINTS_HPP_
