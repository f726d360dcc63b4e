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
  subscribe();
  for (const auto & p : publishers_on(participant_, dds_topic_, type_.dds_type)) {
    publishers_.emplace(p.guid, p);
  }
  next_follow_ = steady_clock::now() + fit_.follow_interval;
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
  subscribe();
  return true;
}

void FittedSubscription::subscribe()
{
  subscription_ = std::make_unique<mw::Subscription>(participant_, type_.make(), dds_topic_, qos_);
  if (fit_.incompatible) {
    subscription_->on_incompatible_qos(fit_.incompatible);
  }
}

void FittedSubscription::follow()
{
  next_follow_ = steady_clock::now() + fit_.follow_interval;
  std::map<std::string, mw::discovered_endpoint> now;
  for (const auto & publisher : publishers_on(participant_, dds_topic_)) {
    if (publisher.type != type_.dds_type) {
      if (other_types_.insert(publisher.type).second && fit_.other_type) {
        fit_.other_type(publisher.type);
      }
      continue;
    }
    now.emplace(publisher.guid, publisher);
  }
  if (fit_.publisher_change) {
    for (const auto & [guid, p] : now) {
      if (publishers_.count(guid) == 0) {
        fit_.publisher_change(p, true);
      }
    }
    for (const auto & [guid, p] : publishers_) {
      if (now.count(guid) == 0) {
        fit_.publisher_change(p, false);
      }
    }
  }
  publishers_ = std::move(now);
  refit();
}

void FittedSubscription::note_sequence(const eprosima::fastdds::dds::SampleInfo & info)
{
  const auto & identity = info.sample_identity;
  const int64_t number = static_cast<int64_t>(identity.sequence_number().to64long());
  const auto found = last_sequence_.find(identity.writer_guid());
  if (found == last_sequence_.end()) {
    last_sequence_.emplace(identity.writer_guid(), number);
    return;
  }
  if (number > found->second + 1 && fit_.gap) {
    fit_.gap(static_cast<uint64_t>(number - found->second - 1));
  }
  found->second = std::max(found->second, number);
}

bool FittedSubscription::take(
  void * data, steady_clock::time_point deadline, mw::stop_flag stop,
  eprosima::fastdds::dds::SampleInfo * info)
{
  eprosima::fastdds::dds::SampleInfo own_info;
  eprosima::fastdds::dds::SampleInfo * taken_info = info != nullptr ? info : &own_info;
  if (!fit_.follow) {
    if (!subscription_->take(data, deadline, stop, taken_info)) {
      return false;
    }
    note_sequence(*taken_info);
    return true;
  }
  while (!stopped(stop)) {
    // Also while samples flow: publishers come and go all the same.
    if (steady_clock::now() >= next_follow_) {
      follow();
    }
    const auto slice_end = std::min(next_follow_, deadline);
    if (subscription_->take(data, slice_end, stop, taken_info)) {
      note_sequence(*taken_info);
      return true;
    }
    if (stopped(stop) || steady_clock::now() >= deadline) {
      return false;
    }
  }
  return false;
}

}  // namespace core_transport
