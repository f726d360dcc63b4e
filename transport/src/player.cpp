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
: bag_(bag), options_(options), report_(std::move(report))
{
  for (const auto & t : bag.summary().topics) {
    if (!options_.topics.empty() && options_.topics.count(t.metadata.name) == 0) {
      continue;
    }
    std::string skipped;
    const core_types::served_type * type = readable_type(t.metadata, skipped);
    if (type == nullptr) {
      if (report_) {
        report_(skipped);
      }
      continue;
    }
    auto sided = core_types::on_side(*type, options_.side);
    auto publication = std::make_unique<mw::Publication>(
      participant, new mw::CallbacksDataType(sided->middleware),
      mw::dds_topic_name(t.metadata.name),
      playback_qos(read_offered_qos_profiles(t.metadata.offered_qos_profiles)));
    auto message = std::make_unique<mw::message>(sided->middleware.storage);
    played_[t.metadata.name] = played_topic{sided, std::move(publication), std::move(message)};
    selected_.insert(t.metadata.name);
  }
}

Player::~Player() = default;

std::vector<std::string> Player::topics() const
{
  return std::vector<std::string>(selected_.begin(), selected_.end());
}

std::vector<std::string> Player::wait_for_subscriptions(
  steady_clock::time_point deadline, mw::stop_flag stop)
{
  std::vector<std::string> unmatched;
  for (auto & [name, p] : played_) {
    if (!p.publication->wait_for_subscriptions(1, deadline, stop) && !stopped(stop)) {
      unmatched.push_back(name);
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
  const double total = static_cast<double>(summary.last - summary.first) * 1e-9;
  do {
    const auto start = steady_clock::now();
    auto next_progress = start;
    int64_t first = -1;
    bag_.for_each(selected_, [&](const core_bag::stored_message & m) {
      if (first < 0) {
        first = m.timestamp;
      }
      const auto offset = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(m.timestamp - first) / options_.rate));
      const auto due = start + std::chrono::duration_cast<steady_clock::duration>(offset);
      while (!stopped(stop) && steady_clock::now() < due) {
        std::this_thread::sleep_for(
          std::min<steady_clock::duration>(due - steady_clock::now(), sleep_slice));
      }
      if (stopped(stop)) {
        return false;
      }
      auto & p = played_.at(*m.topic);
      std::string skipped;
      if (!decode(*p.type, m, p.message->get(), skipped)) {
        if (report_) {
          report_(skipped);
        }
      } else if (!p.publication->publish(p.message->get()) && report_) {
        report_("cannot publish the message on " + *m.topic + " at " + timestamp_text(m.timestamp));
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
  for (auto & [name, p] : played_) {
    if (!p.publication->wait_for_acknowledgments(timeout)) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace core_transport
