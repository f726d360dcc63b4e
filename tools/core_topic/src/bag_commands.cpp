// record, play, bag info and bag echo.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "core_bag/bag.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_transport/qos_profiles.hpp"
#include "core_transport/recorder.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
namespace mw = core_middleware;

constexpr auto progress_interval = std::chrono::milliseconds(100);

struct record_args
{
  std::string output;
  std::vector<std::string> topics;
  bool all = false;
  domain_options domain;
};

struct play_args
{
  std::string bag;
  double rate = 1.0;
  bool loop = false;
  std::vector<std::string> topics;
  double wait = 10.0;
  domain_options domain;
};

struct bag_args
{
  std::string bag;
  std::string topic;
  domain_options domain;
};

std::string size_text(double bytes, const char * const units[], double step)
{
  size_t unit = 0;
  while (bytes >= step && units[unit + 1] != nullptr) {
    bytes /= step;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string binary_size(double bytes)
{
  static const char * const units[] = {"B", "KiB", "MiB", "GiB", "TiB", nullptr};
  return size_text(bytes, units, 1024);
}

std::string time_text(int64_t ns)
{
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[64];
  std::strftime(date, sizeof(date), "%b %e %Y %H:%M:%S", &local);
  char text[128];
  std::snprintf(
    text, sizeof(text), "%s.%03lld (%lld.%03lld)", date,
    static_cast<long long>((ns / 1000000) % 1000), static_cast<long long>(seconds),
    static_cast<long long>((ns / 1000000) % 1000));
  return text;
}

std::string timestamp_text(int64_t ns)
{
  char text[64];
  std::snprintf(
    text, sizeof(text), "%lld.%09lld", static_cast<long long>(ns / 1000000000),
    static_cast<long long>(ns % 1000000000));
  return text;
}

core_bag::reader open_bag(const std::string & path)
{
  try {
    return core_bag::reader(path);
  } catch (const core_bag::bag_error & e) {
    throw usage_error(e.what());
  }
}

// The served type of a stored topic, or null with a line that it is skipped.
const served_type * playable_type(const core_bag::topic_metadata & topic)
{
  const served_type * type = find_served_type(topic.type);
  if (type == nullptr || topic.type.find('/') == std::string::npos) {
    say("skipping " + topic.name + ": its type " + topic.type + " is not served");
    return nullptr;
  }
  if (topic.serialization_format != "cdr") {
    say("skipping " + topic.name + ": its serialization format is " + topic.serialization_format);
    return nullptr;
  }
  return type;
}

bool decodes(const sided_type & type, const core_bag::stored_message & m, void * message)
{
  std::string failure;
  if (mw::deserialize_sample(
        *type.middleware.callbacks, m.data.data(), m.data.size(), message, failure)) {
    return true;
  }
  say(
    "the message on " + *m.topic + " at " + timestamp_text(m.timestamp) + " does not decode (" +
    failure + "); skipped");
  return false;
}

int record(const record_args & a)
{
  if (a.topics.empty() && !a.all) {
    throw usage_error("name the topics to record, or give --all");
  }
  core_transport::recorder_options recorded{{}, a.all};
  for (const auto & t : a.topics) {
    recorded.topics.insert(topic_named(t));
  }
  if (std::filesystem::exists(a.output)) {
    throw usage_error("cannot record into " + a.output + ": it already exists");
  }
  const auto options = a.domain.participant();
  core_bag::writer bag(a.output);
  mw::Participant participant(options);

  const bool live = stderr_is_terminal();
  core_transport::recorder_events events;
  events.recording = [live](const std::string & topic, const std::string & type) {
    if (live) {
      say("recording " + topic + " [" + type + "]");
    }
  };
  events.refused = say;
  events.committed = [live](const std::vector<core_transport::recorded_count> & counts) {
    if (live) {
      std::string line = "\r";
      for (const auto & c : counts) {
        line += c.topic + ": " + std::to_string(c.messages) + " msgs " +
                binary_size(static_cast<double>(c.bytes)) + "  ";
      }
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  };
  core_transport::Recorder recorder(participant, bag, recorded, events);
  recorder.run(&stop_requested);
  bag.close();
  if (live) {
    std::fputc('\n', stderr);
  }
  for (const auto & topic : recorder.not_found()) {
    say("no publisher of " + topic + " was found; nothing recorded for it");
  }
  const uint64_t total = recorder.total();
  const size_t topics = recorder.counts().size();
  say(
    "recorded " + std::to_string(total) + (total == 1 ? " message" : " messages") + " on " +
    std::to_string(topics) + (topics == 1 ? " topic" : " topics") + " into " + a.output);
  return 0;
}

void show_progress(double done, double total)
{
  const int width = 40;
  const double fraction = total > 0 ? std::min(1.0, done / total) : 1.0;
  const int filled = static_cast<int>(fraction * width);
  char line[128];
  std::snprintf(
    line, sizeof(line), "\r[%s%s] %5.1f%% %.1f/%.1f s", std::string(filled, '=').c_str(),
    std::string(width - filled, ' ').c_str(), 100 * fraction, done, total);
  std::fputs(line, stderr);
}

int play(const play_args & a)
{
  if (!(a.rate > 0) || a.rate > 1e6) {
    throw usage_error("--rate must be a positive factor");
  }
  const auto wait = seconds(a.wait, "--wait");
  const auto bag = open_bag(a.bag);
  const auto & summary = bag.summary();
  if (!summary.metadata_note.empty()) {
    say(summary.metadata_note);
  }
  std::set<std::string> wanted;
  for (const auto & t : a.topics) {
    const std::string name = topic_named(t);
    const bool present = std::any_of(
      summary.topics.begin(), summary.topics.end(),
      [&](const auto & s) { return s.metadata.name == name; });
    if (!present) {
      throw usage_error(a.bag + " has no topic " + name);
    }
    wanted.insert(name);
  }
  const auto options = a.domain.participant();

  struct played_topic
  {
    std::shared_ptr<const sided_type> type;
    std::unique_ptr<mw::Publication> publication;
    std::unique_ptr<mw::message> message;
  };
  mw::Participant participant(options);
  std::map<std::string, played_topic> played;
  std::set<std::string> selected;
  for (const auto & t : summary.topics) {
    if (!wanted.empty() && wanted.count(t.metadata.name) == 0) {
      continue;
    }
    const served_type * type = playable_type(t.metadata);
    if (type == nullptr) {
      continue;
    }
    auto sided = on_side(*type, a.domain.chosen_side());
    auto publication = std::make_unique<mw::Publication>(
      participant, new mw::CallbacksDataType(sided->middleware),
      mw::dds_topic_name(t.metadata.name),
      core_transport::playback_qos(
        core_transport::read_offered_qos_profiles(t.metadata.offered_qos_profiles)));
    auto message = std::make_unique<mw::message>(sided->middleware.storage);
    played[t.metadata.name] = played_topic{sided, std::move(publication), std::move(message)};
    selected.insert(t.metadata.name);
  }
  if (played.empty()) {
    throw usage_error(a.bag + " holds no topic that can be played");
  }
  const auto deadline = steady_clock::now() + wait;
  for (auto & [name, p] : played) {
    if (!p.publication->wait_for_subscriptions(1, deadline, &stop_requested) && !stop_requested) {
      say("warning: no subscription matched " + name + "; playing it anyway");
    }
  }

  const bool live = stderr_is_terminal();
  const double total = static_cast<double>(summary.last - summary.first) * 1e-9;
  do {
    const auto start = steady_clock::now();
    auto next_progress = start;
    int64_t first = -1;
    bag.for_each(selected, [&](const core_bag::stored_message & m) {
      if (first < 0) {
        first = m.timestamp;
      }
      const auto offset = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(m.timestamp - first) / a.rate));
      const auto due = start + std::chrono::duration_cast<steady_clock::duration>(offset);
      while (!stop_requested && steady_clock::now() < due) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(
          due - steady_clock::now(), std::chrono::milliseconds(50)));
      }
      if (stop_requested) {
        return false;
      }
      auto & p = played.at(*m.topic);
      if (decodes(*p.type, m, p.message->get()) && !p.publication->publish(p.message->get())) {
        say("cannot publish the message on " + *m.topic + " at " + timestamp_text(m.timestamp));
      }
      if (live && steady_clock::now() >= next_progress) {
        show_progress(static_cast<double>(m.timestamp - first) * 1e-9, total);
        next_progress = steady_clock::now() + progress_interval;
      }
      return true;
    });
    if (live && !stop_requested) {
      show_progress(total, total);
    }
  } while (a.loop && !stop_requested);
  if (live) {
    std::fputc('\n', stderr);
  }
  for (auto & [name, p] : played) {
    if (!p.publication->wait_for_acknowledgments(
          std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
      throw run_error("what was played on " + name + " was not acknowledged in time");
    }
  }
  return 0;
}

int bag_info(const bag_args & a)
{
  const auto bag = open_bag(a.bag);
  const auto & s = bag.summary();
  std::string out;
  if (!s.metadata_note.empty()) {
    out += "Note:              " + s.metadata_note + "\n";
  }
  out += "\nFiles:             ";
  uint64_t size = 0;
  for (size_t i = 0; i < s.files.size(); ++i) {
    out += (i == 0 ? "" : "\n                   ") + s.files[i].path;
    size += s.files[i].size;
  }
  char duration[32];
  std::snprintf(
    duration, sizeof(duration), "%.3fs",
    s.message_count == 0 ? 0.0 : static_cast<double>(s.last - s.first) * 1e-9);
  out += "\nBag size:          " + binary_size(static_cast<double>(size)) +
         "\nStorage id:        sqlite3\nDuration:          " + duration +
         "\nStart:             " + time_text(s.first) +
         "\nEnd:               " + time_text(s.last) +
         "\nMessages:          " + std::to_string(s.message_count) + "\nTopic information: ";
  for (size_t i = 0; i < s.topics.size(); ++i) {
    const auto & t = s.topics[i];
    out += (i == 0 ? "" : "                   ") + std::string("Topic: ") + t.metadata.name +
           " | Type: " + t.metadata.type + " | Count: " + std::to_string(t.message_count) +
           " | Serialization Format: " + t.metadata.serialization_format + "\n";
  }
  if (s.topics.empty()) {
    out += "\n";
  }
  out += "\n";
  write_out(out);
  return 0;
}

int bag_echo(const bag_args & a)
{
  const auto bag = open_bag(a.bag);
  const auto & summary = bag.summary();
  if (!summary.metadata_note.empty()) {
    say(summary.metadata_note);
  }
  std::string only;
  if (!a.topic.empty()) {
    only = topic_named(a.topic);
  }
  std::map<std::string, std::pair<std::shared_ptr<const sided_type>, std::unique_ptr<mw::message>>>
    decoders;
  std::set<std::string> selected;
  for (const auto & t : summary.topics) {
    if (!only.empty() && t.metadata.name != only) {
      continue;
    }
    const served_type * type = playable_type(t.metadata);
    if (type == nullptr) {
      continue;
    }
    auto sided = on_side(*type, a.domain.chosen_side());
    decoders[t.metadata.name] = {sided, std::make_unique<mw::message>(sided->middleware.storage)};
    selected.insert(t.metadata.name);
  }
  if (!only.empty() && selected.empty()) {
    const bool present = std::any_of(
      summary.topics.begin(), summary.topics.end(),
      [&](const auto & s) { return s.metadata.name == only; });
    throw usage_error(
      present ? "the type of " + only + " is not served" : a.bag + " has no topic " + only);
  }
  if (selected.empty()) {
    return 0;
  }
  bag.for_each(selected, [&](const core_bag::stored_message & m) {
    auto & [type, message] = decoders.at(*m.topic);
    if (decodes(*type, m, message->get())) {
      write_out(core_introspection::to_yaml(type->fields, message->get()) + "---\n");
    }
    return !stop_requested;
  });
  return 0;
}

}  // namespace

void add_bag_commands(CLI::App & app, std::function<int()> & run)
{
  auto record_state = std::make_shared<record_args>();
  auto * record_command = app.add_subcommand("record", "record topics into a bag");
  record_command->add_option("-o,--output", record_state->output, "the bag folder to create")
    ->required();
  record_command->add_option("topics", record_state->topics, "the topics to record");
  record_command->add_flag("-a,--all", record_state->all, "record every topic of a served type");
  record_state->domain.add_to(*record_command, false);
  record_command->get_option("--side")->group("");
  record_command->callback(
    [&run, record_state]() { run = [record_state]() { return record(*record_state); }; });

  auto play_state = std::make_shared<play_args>();
  auto * play_command = app.add_subcommand("play", "publish the messages of a bag");
  play_command->add_option("bag", play_state->bag, "the bag folder")->required();
  play_command->add_option("-r,--rate", play_state->rate, "speed factor")->capture_default_str();
  play_command->add_flag("-l,--loop", play_state->loop, "play again from the start until stopped");
  play_command->add_option("--topics", play_state->topics, "play only these topics");
  play_command
    ->add_option("--wait", play_state->wait, "seconds to wait for subscriptions before playing")
    ->capture_default_str();
  play_state->domain.add_to(*play_command, false);
  play_command->callback(
    [&run, play_state]() { run = [play_state]() { return play(*play_state); }; });

  auto * bag_command = app.add_subcommand("bag", "inspect a bag without the network");
  bag_command->require_subcommand(1);
  auto info_state = std::make_shared<bag_args>();
  auto * info_command = bag_command->add_subcommand("info", "what a bag holds");
  info_command->add_option("bag", info_state->bag, "the bag folder")->required();
  info_command->callback(
    [&run, info_state]() { run = [info_state]() { return bag_info(*info_state); }; });
  auto echo_state = std::make_shared<bag_args>();
  auto * echo_command = bag_command->add_subcommand("echo", "a bag's messages as YAML");
  echo_command->add_option("bag", echo_state->bag, "the bag folder")->required();
  echo_command->add_option("topic", echo_state->topic, "only this topic");
  echo_command->add_option("--side", echo_state->domain.side_name, "decode through c or cpp")
    ->check(CLI::IsMember({"c", "cpp"}))
    ->capture_default_str();
  echo_command->callback(
    [&run, echo_state]() { run = [echo_state]() { return bag_echo(*echo_state); }; });
}

}  // namespace core_topic
