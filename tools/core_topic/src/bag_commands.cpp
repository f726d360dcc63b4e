// record, play, bag info and bag echo.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli.hpp"
#include "core_bag/bag.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_transport/player.hpp"
#include "core_transport/recorder.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
namespace mw = core_middleware;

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

core_bag::reader open_bag(const std::string & path)
{
  try {
    return core_bag::reader(path);
  } catch (const core_bag::bag_error & e) {
    throw usage_error(e.what());
  }
}

// The live line of a recording: what each topic got so far.
void show_counts(const std::vector<core_transport::recorded_count> & counts)
{
  std::string line = "\r";
  for (const auto & c : counts) {
    line += c.topic + ": " + std::to_string(c.messages) + " msgs " +
            binary_size(static_cast<double>(c.bytes)) + "  ";
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int record(const record_args & a)
{
  if (a.topics.empty() && !a.all) {
    throw usage_error("name the topics to record, or give --all");
  }
  core_transport::recorder_options recorded{{}, a.all, {}};
  for (const auto & t : a.topics) {
    // TOPIC:TYPE subscribes at once instead of waiting for the publisher's type.
    const size_t colon = t.find(':');
    if (colon == std::string::npos) {
      recorded.topics.insert(topic_named(t));
    } else {
      recorded.typed[topic_named(t.substr(0, colon))] = served_type_named(t.substr(colon + 1)).name;
    }
  }
  if (std::filesystem::exists(a.output)) {
    throw usage_error("cannot record into " + a.output + ": it already exists");
  }
  const auto options = mw::watching_graph(a.domain.participant());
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
      show_counts(counts);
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

bool has_topic(const core_bag::reader & bag, const std::string & name)
{
  const auto & topics = bag.summary().topics;
  return std::any_of(
    topics.begin(), topics.end(), [&](const auto & t) { return t.metadata.name == name; });
}

int play(const play_args & a)
{
  if (!(a.rate > 0) || a.rate > 1e6) {
    throw usage_error("--rate must be a positive factor");
  }
  const auto wait = seconds(a.wait, "--wait");
  const auto bag = open_bag(a.bag);
  if (!bag.summary().metadata_note.empty()) {
    say(bag.summary().metadata_note);
  }
  core_transport::player_options played{a.domain.chosen_side(), a.rate, a.loop, {}};
  for (const auto & t : a.topics) {
    const std::string name = topic_named(t);
    if (!has_topic(bag, name)) {
      throw usage_error(a.bag + " has no topic " + name);
    }
    played.topics.insert(name);
  }
  const auto options = a.domain.participant();

  mw::Participant participant(options);
  core_transport::Player player(participant, bag, played, say);
  if (player.topics().empty()) {
    throw usage_error(a.bag + " holds no topic that can be played");
  }
  for (const auto & name :
       player.wait_for_subscriptions(steady_clock::now() + wait, &stop_requested)) {
    say("warning: no subscription matched " + name + "; playing it anyway");
  }
  const bool live = stderr_is_terminal();
  player.play(&stop_requested, live ? show_progress : core_transport::Player::progress_callback());
  if (live) {
    std::fputc('\n', stderr);
  }
  const auto late =
    player.wait_for_acknowledgments(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  if (late) {
    throw run_error("what was played on " + *late + " was not acknowledged in time");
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
    std::string skipped;
    const served_type * type = core_transport::readable_type(t.metadata, skipped);
    if (type == nullptr) {
      say(skipped);
      continue;
    }
    auto sided = on_side(*type, a.domain.chosen_side());
    decoders[t.metadata.name] = {sided, std::make_unique<mw::message>(sided->middleware.storage)};
    selected.insert(t.metadata.name);
  }
  if (!only.empty() && selected.empty()) {
    throw usage_error(
      has_topic(bag, only) ? "the type of " + only + " is not served"
                           : a.bag + " has no topic " + only);
  }
  if (selected.empty()) {
    return 0;
  }
  bag.for_each(selected, [&](const core_bag::stored_message & m) {
    auto & [type, message] = decoders.at(*m.topic);
    std::string skipped;
    if (core_transport::decode(*type, m, message->get(), skipped)) {
      write_out(core_introspection::to_yaml(type->fields, message->get()) + "---\n");
    } else {
      say(skipped);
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
  record_command->add_option(
    "topics", record_state->topics,
    "the topics to record; TOPIC:TYPE subscribes at once, without waiting to discover the type");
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
