#include "core_transport/fitted_subscription.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_middleware/data_types.hpp"

namespace core_transport
{

namespace mw = core_middleware;

namespace
{

constexpr auto discovery_poll = std::chrono::milliseconds(20);

bool stopped(mw::stop_flag stop) { return stop != nullptr && stop->load(); }

}  // namespace

std::vector<mw::discovered_endpoint> publishers_on(
  const mw::Participant & participant, const std::string & dds_topic, const std::string & dds_type)
{
  auto found = participant.endpoints_on(dds_topic);
  found.erase(
    std::remove_if(
      found.begin(), found.end(),
      [&](const auto & e) { return !e.is_writer || (!dds_type.empty() && e.type != dds_type); }),
    found.end());
  return found;
}

mw::endpoint_qos qos_matching(const std::vector<mw::discovered_endpoint> & publishers)
{
  mw::endpoint_qos qos = mw::ros_default_qos;
  if (publishers.empty()) {
    return qos;
  }
  qos.transient_local = true;
  for (const auto & publisher : publishers) {
    qos.reliable = qos.reliable && publisher.qos.reliable;
    qos.transient_local = qos.transient_local && publisher.qos.transient_local;
  }
  return qos;
}

std::vector<mw::discovered_endpoint> wait_for_publishers(
  const mw::Participant & participant, const std::string & dds_topic, const std::string & dds_type,
  steady_clock::time_point deadline, mw::stop_flag stop)
{
  auto found = publishers_on(participant, dds_topic, dds_type);
  while (found.empty() && !stopped(stop) && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(discovery_poll);
    found = publishers_on(participant, dds_topic, dds_type);
  }
  return found;
}

reader_type messages_of(const mw::message_type & type)
{
  return {mw::dds_type_name(*type.callbacks), [type]() { return new mw::CallbacksDataType(type); }};
}

reader_type samples_of(const std::string & dds_type)
{
  return {dds_type, [dds_type]() { return new mw::SerializedDataType(dds_type); }};
}

FittedSubscription::FittedSubscription(
  mw::Participant & participant, reader_type type, const std::string & dds_topic, fitting fit)
: participant_(participant), type_(std::move(type)), dds_topic_(dds_topic), fit_(std::move(fit))
{
  if (!fit_.given && fit_.publisher_wait > steady_clock::duration::zero()) {
    wait_for_publishers(
      participant_, dds_topic_, type_.dds_type, steady_clock::now() + fit_.publisher_wait,
      fit_.stop);
  }
  qos_ = fitted();
  subscription_ = std::make_unique<mw::Subscription>(participant_, type_.make(), dds_topic_, qos_);
}

mw::endpoint_qos FittedSubscription::fitted() const
{
  if (fit_.given) {
    return *fit_.given;
  }
  mw::endpoint_qos qos = qos_matching(publishers_on(participant_, dds_topic_, type_.dds_type));
  qos.depth = fit_.depth;
  qos.transient_local = qos.transient_local && !fit_.volatile_only;
  return qos;
}

bool FittedSubscription::refit()
{
  const mw::endpoint_qos wanted = fitted();
  if (wanted.reliable == qos_.reliable && wanted.transient_local == qos_.transient_local) {
    return false;
  }
  // A publisher that the reader cannot match appeared: read on with QoS that fits all.
  subscription_.reset();
  qos_ = wanted;
  subscription_ = std::make_unique<mw::Subscription>(participant_, type_.make(), dds_topic_, qos_);
  return true;
}

void FittedSubscription::follow()
{
  for (const auto & publisher : publishers_on(participant_, dds_topic_)) {
    if (publisher.type != type_.dds_type && other_types_.insert(publisher.type).second) {
      if (fit_.other_type) {
        fit_.other_type(publisher.type);
      }
    }
  }
  refit();
}

bool FittedSubscription::take(
  void * data, steady_clock::time_point deadline, mw::stop_flag stop,
  eprosima::fastdds::dds::SampleInfo * info)
{
  if (!fit_.follow) {
    return subscription_->take(data, deadline, stop, info);
  }
  while (!stopped(stop)) {
    const auto slice_end = std::min(steady_clock::now() + fit_.follow_interval, deadline);
    if (subscription_->take(data, slice_end, stop, info)) {
      return true;
    }
    if (stopped(stop) || steady_clock::now() >= deadline) {
      return false;
    }
    follow();
  }
  return false;
}

}  // namespace core_transport
