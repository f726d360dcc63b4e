#include "core_transport/player.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_transport/qos_profiles.hpp"

namespace core_transport
{

namespace mw = core_middleware;

namespace
{

constexpr auto progress_interval = std::chrono::milliseconds(100);
constexpr auto best_effort_linger = std::chrono::milliseconds(200);
// The longest sleep before a due message, so that a stop is seen soon.
constexpr auto sleep_slice = std::chrono::milliseconds(50);

bool stopped(mw::stop_flag stop) { return stop != nullptr && stop->load(); }

}  // namespace

std::string timestamp_text(int64_t ns)
{
  char text[64];
  std::snprintf(
    text, sizeof(text), "%lld.%09lld", static_cast<long long>(ns / 1000000000),
    static_cast<long long>(ns % 1000000000));
  return text;
}

const core_types::served_type * readable_type(
  const core_bag::topic_metadata & topic, std::string & skipped)
{
  // A bare name ("RobotReport") is not a stored type's name, though the table would find it.
  const core_types::served_type * type = core_types::find_served_type(topic.type);
  if (type == nullptr || topic.type.find('/') == std::string::npos) {
    skipped = "skipping " + topic.name + ": its type " + topic.type + " is not served";
    return nullptr;
  }
  if (topic.serialization_format != "cdr") {
    skipped =
      "skipping " + topic.name + ": its serialization format is " + topic.serialization_format;
    return nullptr;
  }
  return type;
}

std::string dds_type_of_stored(const std::string & stored_type)
{
  const size_t last = stored_type.rfind('/');
  if (last == std::string::npos || last == 0 || last + 1 == stored_type.size()) {
    return stored_type;
  }
  std::string scope = stored_type.substr(0, last);
  for (size_t p = scope.find('/'); p != std::string::npos; p = scope.find('/', p + 2)) {
    scope.replace(p, 1, "::");
  }
  return scope + "::dds_::" + stored_type.substr(last + 1) + "_";
}

bool decode(
  const core_types::sided_type & type, const core_bag::stored_message & stored, void * message,
  std::string & skipped)
{
  std::string failure;
  if (mw::deserialize_sample(
        *type.middleware.callbacks, stored.data.data(), stored.data.size(), message, failure)) {
    return true;
  }
  skipped = "the message on " + *stored.topic + " at " + timestamp_text(stored.timestamp) +
            " does not decode (" + failure + "); skipped";
  return false;
}

Player::Player(
  mw::Participant & participant, const core_bag::reader & bag, const player_options & options,
  report_line report)
: participant_(participant), bag_(bag), options_(options), report_(std::move(report))
{
  for (const auto & t : bag.summary().topics) {
    if (!options_.topics.empty() && options_.topics.count(t.metadata.name) == 0) {
      continue;
    }
    if (t.metadata.serialization_format != "cdr") {
      if (report_) {
        report_(
          "skipping " + t.metadata.name + ": its serialization format is " +
          t.metadata.serialization_format);
      }
      continue;
    }
    const auto renamed = options_.remap.find(t.metadata.name);
    played_topic p;
    p.name = renamed == options_.remap.end() ? t.metadata.name : renamed->second;
    const auto qos = playback_qos(read_offered_qos_profiles(t.metadata.offered_qos_profiles));
    std::string skipped;
    const core_types::served_type * type = readable_type(t.metadata, skipped);
    eprosima::fastdds::dds::TopicDataType * data_type = nullptr;
    if (type != nullptr) {
      p.type = core_types::on_side(*type, options_.side);
      p.dds_type = mw::dds_type_name(*p.type->middleware.callbacks);
      p.message = std::make_unique<mw::message>(p.type->middleware.storage);
      data_type = new mw::CallbacksDataType(p.type->middleware);
    } else {
      p.dds_type = dds_type_of_stored(t.metadata.type);
      data_type = new mw::SerializedDataType(p.dds_type);
    }
    p.reliable = qos.reliable;
    p.publication =
      std::make_unique<mw::Publication>(participant, data_type, mw::dds_topic_name(p.name), qos);
    played_[t.metadata.name] = std::move(p);
    selected_.insert(t.metadata.name);
  }
}

Player::~Player() = default;

std::vector<std::string> Player::topics() const
{
  std::set<std::string> names;
  for (const auto & [stored, p] : played_) {
    names.insert(p.name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> Player::wait_for_subscriptions(
  steady_clock::time_point deadline, mw::stop_flag stop)
{
  std::vector<std::string> unmatched;
  for (auto & [stored, p] : played_) {
    if (!p.publication->wait_for_subscriptions(1, deadline, stop) && !stopped(stop)) {
      unmatched.push_back(p.name);
    }
  }
  return unmatched;
}

std::vector<std::string> Player::wait_for_known_subscriptions(
  steady_clock::time_point deadline, mw::stop_flag stop)
{
  participant_.wait_until_settled(deadline, stop);
  std::vector<std::string> unmatched;
  for (auto & [stored, p] : played_) {
    size_t known = 0;
    for (const auto & e : participant_.endpoints_on(mw::dds_topic_name(p.name))) {
      known += !e.is_writer && e.type == p.dds_type ? 1 : 0;
    }
    if (
      known > 0 && !p.publication->wait_for_subscriptions(known, deadline, stop) &&
      !stopped(stop)) {
      unmatched.push_back(p.name);
    }
  }
  return unmatched;
}

void Player::play(mw::stop_flag stop, const progress_callback & progress)
{
  // An empty selection would read every topic of the bag.
  if (played_.empty()) {
    return;
  }
  const auto & summary = bag_.summary();
  const int64_t offset = options_.start_offset.count();
  // Without an offset the spacing counts from the first message played.
  const int64_t from = offset > 0 ? summary.first + offset : -1;
  const double total =
    std::max(0.0, static_cast<double>(summary.last - std::max(summary.first, from)) * 1e-9);
  const auto pause = [&](steady_clock::time_point until) {
    while (!stopped(stop) && steady_clock::now() < until) {
      std::this_thread::sleep_for(
        std::min<steady_clock::duration>(until - steady_clock::now(), sleep_slice));
    }
  };
  do {
    pause(steady_clock::now() + options_.delay);
    if (stopped(stop)) {
      break;
    }
    const auto start = steady_clock::now();
    auto next_progress = start;
    int64_t first = from;
    bag_.for_each(selected_, [&](const core_bag::stored_message & m) {
      if (m.timestamp < from) {
        return !stopped(stop);
      }
      if (first < 0) {
        first = m.timestamp;
      }
      const auto offset_now = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(m.timestamp - first) / options_.rate));
      pause(start + std::chrono::duration_cast<steady_clock::duration>(offset_now));
      if (stopped(stop)) {
        return false;
      }
      auto & p = played_.at(*m.topic);
      bool published = false;
      if (p.type == nullptr) {
        raw_.bytes = m.data;
        published = p.publication->publish(&raw_);
      } else {
        std::string skipped;
        if (!decode(*p.type, m, p.message->get(), skipped)) {
          if (report_) {
            report_(skipped);
          }
          return true;
        }
        published = p.publication->publish(p.message->get());
      }
      if (!published && report_) {
        report_("cannot publish the message on " + p.name + " at " + timestamp_text(m.timestamp));
      }
      if (progress && steady_clock::now() >= next_progress) {
        progress(static_cast<double>(m.timestamp - first) * 1e-9, total);
        next_progress = steady_clock::now() + progress_interval;
      }
      return true;
    });
    if (progress && !stopped(stop)) {
      progress(total, total);
    }
  } while (options_.loop && !stopped(stop));
}

std::optional<std::string> Player::wait_for_acknowledgments(std::chrono::milliseconds timeout)
{
  bool best_effort = false;
  for (auto & [stored, p] : played_) {
    if (!p.publication->wait_for_acknowledgments(timeout)) {
      return p.name;
    }
    best_effort = best_effort || !p.reliable;
  }
  if (best_effort) {
    std::this_thread::sleep_for(best_effort_linger);
  }
  return std::nullopt;
}

}  // namespace core_transport
