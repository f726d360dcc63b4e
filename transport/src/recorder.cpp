#include "core_transport/recorder.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_transport/qos_profiles.hpp"
#include "core_types/served_types.hpp"
#include "fastdds/dds/subscriber/SampleInfo.hpp"

namespace core_transport
{

namespace mw = core_middleware;

namespace
{

constexpr auto discovery_interval = std::chrono::milliseconds(100);
constexpr auto idle_poll = std::chrono::milliseconds(5);
// A burst waits in the reader until the next round takes it.
constexpr uint32_t recorded_depth = 1000;

bool stopped(mw::stop_flag stop) { return stop != nullptr && stop->load(); }

}  // namespace

std::string stored_type_name(const std::string & dds_type)
{
  const std::string ros_type = mw::ros_type_name(dds_type);
  return ros_type.empty() ? dds_type : ros_type;
}

Recorder::Recorder(
  mw::Participant & participant, core_bag::writer & bag, recorder_options options,
  recorder_events events)
: participant_(participant),
  bag_(bag),
  all_(options.all),
  regex_(std::move(options.regex)),
  exclude_(std::move(options.exclude)),
  events_(std::move(events)),
  next_discovery_(steady_clock::now()),
  next_commit_(steady_clock::now() + commit_interval)
{
  for (const auto & topic : options.topics) {
    named_.insert(mw::dds_topic_name(topic));
  }
  for (const auto & [topic, type] : options.typed) {
    if (exclude_ && std::regex_search(topic, *exclude_)) {
      continue;
    }
    const auto * served = core_types::find_served_type(type);
    if (served == nullptr) {
      throw std::invalid_argument("type " + type + " is not served");
    }
    const std::string dds_topic = mw::dds_topic_name(topic);
    named_.insert(dds_topic);
    subscribe(
      dds_topic,
      mw::dds_type_name(*core_types::on_side(*served, core_types::side::c)->middleware.callbacks),
      {});
  }
}

Recorder::~Recorder() = default;

bool Recorder::wanted(const std::string & dds_topic) const
{
  const std::string ros_topic = mw::ros_topic_name(dds_topic);
  if (ros_topic.empty() || (exclude_ && std::regex_search(ros_topic, *exclude_))) {
    return false;
  }
  return named_.count(dds_topic) != 0 || all_ || (regex_ && std::regex_search(ros_topic, *regex_));
}

void Recorder::subscribe_new()
{
  std::map<std::string, std::vector<mw::discovered_endpoint>> publishers;
  for (const auto & e : participant_.discovered_endpoints()) {
    if (e.is_writer && recorded_.count(e.topic) == 0 && wanted(e.topic)) {
      publishers[e.topic].push_back(e);
    }
  }
  for (auto & [topic, found] : publishers) {
    // The first publisher's type is the topic's; publishers of another type are not heard.
    const std::string type = found.front().type;
    std::vector<mw::endpoint_qos> offered;
    std::set<std::string> others;
    for (const auto & p : found) {
      if (p.type == type) {
        offered.push_back(p.qos);
      } else {
        others.insert(p.type);
      }
    }
    if (!others.empty() && events_.refused) {
      std::string names;
      for (const auto & other : others) {
        names += (names.empty() ? "" : ", ") + stored_type_name(other);
      }
      events_.refused(
        "recording " + mw::ros_topic_name(topic) + " as " + stored_type_name(type) +
        ": its publishers of " + names + " are not heard");
    }
    subscribe(topic, type, offered);
  }
  // Topics subscribed to before their publishers were known follow the publishers found since.
  for (auto & entry : recorded_) {
    entry.second.subscription->refit();
  }
}

void Recorder::subscribe(
  const std::string & dds_topic, const std::string & dds_type,
  const std::vector<mw::endpoint_qos> & offered)
{
  const std::string ros_topic = mw::ros_topic_name(dds_topic);
  const std::string ros_type = stored_type_name(dds_type);
  fitting fit;
  fit.depth = recorded_depth;
  auto subscription =
    std::make_unique<FittedSubscription>(participant_, samples_of(dds_type), dds_topic, fit);
  // Before any publisher is known, the profile is what the recorder asked for.
  const auto profiles = offered_qos_profiles(
    offered.empty() ? std::vector<mw::endpoint_qos>{subscription->qos()} : offered);
  bag_.add_topic({ros_topic, ros_type, "cdr", profiles});
  recorded_[dds_topic] = recorded_topic{ros_topic, std::move(subscription), {ros_topic, 0, 0}};
  if (events_.recording) {
    events_.recording(ros_topic, ros_type);
  }
}

int64_t Recorder::next_stamp()
{
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  last_stamp_ = std::max(now, last_stamp_ + 1);
  return last_stamp_;
}

bool Recorder::record_once()
{
  const auto now = steady_clock::now();
  if (now >= next_discovery_) {
    subscribe_new();
    next_discovery_ = now + discovery_interval;
  }
  bool wrote = false;
  eprosima::fastdds::dds::SampleInfo info;
  for (auto & [topic, r] : recorded_) {
    while (r.subscription->take(&sample_, steady_clock::now(), nullptr, &info)) {
      // Not the middleware's reception time: a sample held back while an earlier one was
      // repaired keeps its earlier reception time and would be stored out of order.
      bag_.write(r.ros_name, next_stamp(), sample_.bytes.data(), sample_.bytes.size());
      ++r.count.messages;
      r.count.bytes += sample_.bytes.size();
      ++total_;
      wrote = true;
    }
  }
  if (steady_clock::now() >= next_commit_) {
    bag_.commit();
    next_commit_ += commit_interval;
    if (events_.committed) {
      events_.committed(counts());
    }
  }
  return wrote;
}

void Recorder::run(mw::stop_flag stop)
{
  while (!stopped(stop)) {
    if (!record_once()) {
      std::this_thread::sleep_for(idle_poll);
    }
  }
}

std::vector<recorded_count> Recorder::counts() const
{
  std::vector<recorded_count> all;
  for (const auto & [topic, r] : recorded_) {
    all.push_back(r.count);
  }
  return all;
}

std::vector<std::string> Recorder::not_found() const
{
  std::vector<std::string> missing;
  for (const auto & topic : named_) {
    if (recorded_.count(topic) == 0) {
      missing.push_back(mw::ros_topic_name(topic));
    }
  }
  return missing;
}

}  // namespace core_transport
