// record, play (also as bag record and bag play), bag info, bag echo and bag reindex.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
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

// How long play waits for discovery to settle and for the subscriptions it shows to match.
constexpr auto discovery_bound = std::chrono::seconds(5);
// How long play waits for reliable subscriptions to acknowledge what it played, unless --wait.
constexpr auto acknowledgment_wait = std::chrono::seconds(10);

struct record_args
{
  std::string output;
  std::vector<std::string> topics;
  bool all = false;
  std::string regex;
  std::string exclude;
  domain_options domain;
};

struct play_args
{
  std::string bag;
  double rate = 1.0;
  bool loop = false;
  std::vector<std::string> topics;
  std::optional<double> wait;
  std::optional<double> delay;
  std::optional<double> start_offset;
  std::vector<std::string> remap;
  domain_options domain;
};

struct bag_args
{
  std::string bag;
  std::string topic;
  bool raw = false;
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

// As the bag tools' info prints a bag's size.
std::string binary_size(double bytes)
{
  static const char * const units[] = {"B", "KiB", "MiB", "GiB", "TiB", nullptr};
  return size_text(bytes, units, 1024);
}

// As topic bw prints sizes.
std::string decimal_size(double bytes)
{
  static const char * const units[] = {"B", "KB", "MB", "GB", "TB", nullptr};
  return size_text(bytes, units, 1000);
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
            decimal_size(static_cast<double>(c.bytes)) + "  ";
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::regex regex_of(const std::string & text, const char * option)
{
  try {
    return std::regex(text);
  } catch (const std::regex_error &) {
    throw usage_error(std::string(option) + " '" + text + "' is not a regular expression");
  }
}

int record(const record_args & a)
{
  // The combinations that ros2 bag record takes.
  const bool named = !a.topics.empty();
  const bool regex = !a.regex.empty();
  if ((a.all && (named || regex)) || (named && regex)) {
    throw usage_error("give only one of: topics, --regex or --all");
  }
  if (!named && !a.all && !regex) {
    throw usage_error("name the topics to record, or give --all or --regex");
  }
  if (!a.exclude.empty() && named) {
    throw usage_error("--exclude cannot be used with a list of topics");
  }
  if (!a.exclude.empty() && !a.all && !regex) {
    throw usage_error("--exclude needs --all or --regex");
  }
  core_transport::recorder_options recorded;
  recorded.all = a.all;
  if (regex) {
    recorded.regex = regex_of(a.regex, "--regex");
  }
  if (!a.exclude.empty()) {
    recorded.exclude = regex_of(a.exclude, "--exclude");
  }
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
  // With --wait, the old waits: a subscription on every topic before, acknowledgments after.
  const steady_clock::duration wait = a.wait ? seconds(*a.wait, "--wait") : acknowledgment_wait;
  const auto delay = a.delay ? seconds(*a.delay, "--delay") : steady_clock::duration::zero();
  const auto offset =
    a.start_offset ? seconds(*a.start_offset, "--start-offset") : steady_clock::duration::zero();
  const auto bag = open_bag(a.bag);
  if (!bag.summary().metadata_note.empty()) {
    say(bag.summary().metadata_note);
  }
  core_transport::player_options played;
  played.side = a.domain.chosen_side();
  played.rate = a.rate;
  played.loop = a.loop;
  played.delay = delay;
  played.start_offset = offset;
  for (const auto & t : a.topics) {
    const std::string name = topic_named(t);
    if (!has_topic(bag, name)) {
      throw usage_error(a.bag + " has no topic " + name);
    }
    played.topics.insert(name);
  }
  for (const auto & rule : a.remap) {
    const size_t at = rule.find(":=");
    if (at == std::string::npos) {
      throw usage_error("--remap takes FROM:=TO, not '" + rule + "'");
    }
    const std::string from = topic_named(rule.substr(0, at));
    if (!has_topic(bag, from)) {
      throw usage_error(a.bag + " has no topic " + from);
    }
    played.remap[from] = topic_named(rule.substr(at + 2));
  }
  const auto & summary = bag.summary();
  if (a.start_offset && summary.first + offset.count() > summary.last) {
    say(
      "--start-offset " + seconds_text(*a.start_offset) + " is past the end of the bag (" +
      seconds_text(static_cast<double>(summary.last - summary.first) * 1e-9) +
      "): nothing is played");
  }
  const auto options = a.domain.participant();

  mw::Participant participant(options);
  core_transport::Player player(participant, bag, played, say);
  if (player.topics().empty()) {
    throw usage_error(a.bag + " holds no topic that can be played");
  }
  if (a.wait) {
    for (const auto & name :
         player.wait_for_subscriptions(steady_clock::now() + wait, &stop_requested)) {
      say("warning: no subscription matched " + name + "; playing it anyway");
    }
  } else {
    // Subscriptions that discovery shows get every message; nobody else is waited for.
    for (const auto & name : player.wait_for_known_subscriptions(
           steady_clock::now() + discovery_bound, &stop_requested)) {
      say("warning: a subscription of " + name + " did not match in time; playing it anyway");
    }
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

// "1798084666.817402": the receive time to the microsecond.
std::string receive_time(int64_t ns)
{
  char text[48];
  std::snprintf(
    text, sizeof(text), "%lld.%06lld", static_cast<long long>(ns / 1000000000),
    static_cast<long long>((ns % 1000000000) / 1000));
  return text;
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
    if (!has_topic(bag, only)) {
      throw usage_error(a.bag + " has no topic " + only);
    }
  }
  struct echoed_topic
  {
    std::string type;  // as stored
    // Null for a type that is not served: its messages are told by their size.
    std::shared_ptr<const sided_type> sided;
    std::unique_ptr<mw::message> message;
  };
  std::map<std::string, echoed_topic> echoed;
  std::set<std::string> selected;
  for (const auto & t : summary.topics) {
    if (!only.empty() && t.metadata.name != only) {
      continue;
    }
    if (t.metadata.serialization_format != "cdr") {
      say(
        "skipping " + t.metadata.name + ": its serialization format is " +
        t.metadata.serialization_format);
      continue;
    }
    std::string skipped;
    const served_type * type = core_transport::readable_type(t.metadata, skipped);
    echoed_topic e{t.metadata.type, nullptr, nullptr};
    if (type != nullptr && !a.raw) {
      e.sided = on_side(*type, a.domain.chosen_side());
      e.message = std::make_unique<mw::message>(e.sided->middleware.storage);
    }
    echoed[t.metadata.name] = std::move(e);
    selected.insert(t.metadata.name);
  }
  if (selected.empty()) {
    return 0;
  }
  bag.for_each(selected, [&](const core_bag::stored_message & m) {
    auto & e = echoed.at(*m.topic);
    const std::string header = "# " + *m.topic + " " + e.type + " " + receive_time(m.timestamp);
    if (e.sided == nullptr && !a.raw) {
      write_out(header + " " + std::to_string(m.data.size()) + " bytes\n");
      return !stop_requested;
    }
    const std::string head = only.empty() ? header + "\n" : "";
    if (a.raw) {
      write_out(head + hex_lines(m.data) + "---\n");
      return !stop_requested;
    }
    std::string skipped;
    if (core_transport::decode(*e.sided, m, e.message->get(), skipped)) {
      write_out(head + core_introspection::to_yaml(e.sided->fields, e.message->get()) + "---\n");
    } else {
      say(skipped);
    }
    return !stop_requested;
  });
  return 0;
}

int bag_reindex(const bag_args & a)
{
  core_bag::bag_summary summary;
  try {
    core_bag::reader(a.bag);
  } catch (const core_bag::bag_error & e) {
    throw usage_error(e.what());
  }
  try {
    summary = core_bag::reindex(a.bag);
  } catch (const core_bag::bag_error & e) {
    throw run_error(e.what());
  }
  if (stderr_is_terminal()) {
    say(
      "wrote " + (std::filesystem::path(a.bag) / "metadata.yaml").string() + ": " +
      std::to_string(summary.message_count) + " messages on " +
      std::to_string(summary.topics.size()) + " topics");
  }
  return 0;
}

void add_record_command(CLI::App & parent, std::function<int()> & run)
{
  auto state = std::make_shared<record_args>();
  auto * command = parent.add_subcommand("record", "record topics into a bag");
  command->add_option("-o,--output", state->output, "the bag folder to create")->required();
  command->add_option(
    "topics", state->topics,
    "the topics to record; TOPIC:TYPE subscribes at once, without waiting to discover the type");
  command->add_flag("-a,--all", state->all, "record every topic, of any type");
  command->add_option(
    "-e,--regex", state->regex, "record only the topics that match this regular expression");
  command->add_option(
    "-x,--exclude", state->exclude,
    "leave out the topics that match this regular expression; with --all or --regex");
  state->domain.add_to(*command, false);
  command->get_option("--side")->group("");
  command->callback([&run, state]() { run = [state]() { return record(*state); }; });
}

void add_play_command(CLI::App & parent, std::function<int()> & run)
{
  auto state = std::make_shared<play_args>();
  auto * command = parent.add_subcommand("play", "publish the messages of a bag");
  command->add_option("bag", state->bag, "the bag folder")->required();
  command->add_option("-r,--rate", state->rate, "speed factor")->capture_default_str();
  command->add_flag("-l,--loop", state->loop, "play again from the start until stopped");
  command->add_option("--topics", state->topics, "play only these topics");
  command->add_option(
    "-m,--remap", state->remap, "publish topics under other names: /from:=/to ...");
  command->add_option("-d,--delay", state->delay, "seconds to sleep before playing (each loop)");
  command->add_option(
    "--start-offset", state->start_offset, "start this many seconds into the bag");
  command->add_option(
    "--wait", state->wait,
    "seconds to wait for a subscription on every topic before playing, and for acknowledgments "
    "after; without it, play starts once discovery has settled");
  state->domain.add_to(*command, false);
  command->callback([&run, state]() { run = [state]() { return play(*state); }; });
}

}  // namespace

void add_bag_commands(CLI::App & app, std::function<int()> & run)
{
  add_record_command(app, run);
  add_play_command(app, run);

  auto * bag_command = app.add_subcommand("bag", "record, play and inspect bags");
  bag_command->require_subcommand(1);
  add_record_command(*bag_command, run);
  add_play_command(*bag_command, run);
  auto info_state = std::make_shared<bag_args>();
  auto * info_command = bag_command->add_subcommand("info", "what a bag holds");
  info_command->add_option("bag", info_state->bag, "the bag folder")->required();
  info_command->callback(
    [&run, info_state]() { run = [info_state]() { return bag_info(*info_state); }; });
  auto echo_state = std::make_shared<bag_args>();
  auto * echo_command = bag_command->add_subcommand(
    "echo", "a bag's messages as YAML; those of types not served by their size");
  echo_command->add_option("bag", echo_state->bag, "the bag folder")->required();
  echo_command->add_option("topic", echo_state->topic, "only this topic");
  echo_command->add_flag("--raw", echo_state->raw, "every message as its bytes");
  echo_command->add_option("--side", echo_state->domain.side_name, "decode through c or cpp")
    ->check(CLI::IsMember({"c", "cpp"}))
    ->capture_default_str();
  echo_command->callback(
    [&run, echo_state]() { run = [echo_state]() { return bag_echo(*echo_state); }; });
  auto reindex_state = std::make_shared<bag_args>();
  auto * reindex_command = bag_command->add_subcommand(
    "reindex", "write metadata.yaml anew from the databases, for a recording that was killed");
  reindex_command->add_option("bag", reindex_state->bag, "the bag folder")->required();
  reindex_command->callback(
    [&run, reindex_state]() { run = [reindex_state]() { return bag_reindex(*reindex_state); }; });
}

}  // namespace core_topic
