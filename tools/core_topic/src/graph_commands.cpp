// list, info, hz and bw: what discovery and the raw samples tell about the topics.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "core_middleware/data_types.hpp"
#include "core_transport/fitted_subscription.hpp"
#include "window_stats.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
using std::chrono::system_clock;
namespace mw = core_middleware;

constexpr auto report_interval = std::chrono::seconds(1);

struct graph_args
{
  std::string topic;
  bool show_types = false;
  bool count_topics = false;
  bool verbose = false;
  double spin_time = 2.0;
  std::optional<size_t> window;
  domain_options domain;
};

// Lets discovery run until `enough` holds or, without it, until discovery has settled; at most
// for the spin time.
void spin(
  const mw::Participant & participant, double spin_time,
  const std::function<bool(const std::vector<mw::discovered_endpoint> &)> & enough)
{
  const auto until = steady_clock::now() + seconds(spin_time, "--spin-time");
  if (!enough) {
    participant.wait_until_settled(until, &stop_requested);
    return;
  }
  while (!stop_requested && steady_clock::now() < until &&
         !(enough && enough(participant.discovered_endpoints()))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int64_t wall_clock_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
           system_clock::now().time_since_epoch())
    .count();
}

std::string shown_type(const std::string & dds_type)
{
  const std::string ros = mw::ros_type_name(dds_type);
  return ros.empty() ? dds_type : ros;
}

std::string joined(const std::set<std::string> & items)
{
  std::string text;
  for (const auto & item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

int list(const graph_args & a)
{
  seconds(a.spin_time, "--spin-time");
  mw::Participant participant(mw::watching_graph(a.domain.participant()));
  spin(participant, a.spin_time, nullptr);
  std::map<std::string, std::set<std::string>> topics;
  for (const auto & endpoint : participant.discovered_endpoints()) {
    const std::string ros = mw::ros_topic_name(endpoint.topic);
    if (!ros.empty()) {
      topics[ros].insert(shown_type(endpoint.type));
    }
  }
  if (a.count_topics) {
    write_out(std::to_string(topics.size()) + "\n");
    return 0;
  }
  std::string text;
  for (const auto & [name, types] : topics) {
    text += name + (a.show_types ? " [" + joined(types) + "]" : "") + "\n";
  }
  write_out(text);
  return 0;
}

std::string endpoint_block(const mw::discovered_endpoint & e)
{
  return std::string("Endpoint type: ") + (e.is_writer ? "PUBLISHER" : "SUBSCRIPTION") +
         "\nGID: " + e.guid +
         "\nQoS profile:\n  Reliability: " + (e.qos.reliable ? "RELIABLE" : "BEST_EFFORT") +
         "\n  History (Depth): UNKNOWN\n  Durability: " +
         (e.qos.transient_local ? "TRANSIENT_LOCAL" : "VOLATILE") + "\n\n";
}

int info(const graph_args & a)
{
  const std::string topic = topic_named(a.topic);
  seconds(a.spin_time, "--spin-time");
  mw::Participant participant(mw::watching_graph(a.domain.participant()));
  const std::string dds_topic = mw::dds_topic_name(topic);
  spin(participant, a.spin_time, nullptr);
  const auto endpoints = participant.endpoints_on(dds_topic);
  if (endpoints.empty()) {
    throw run_error("Unknown topic '" + topic + "'");
  }
  std::set<std::string> types;
  std::string publishers;
  std::string subscriptions;
  size_t publisher_count = 0;
  for (const auto & e : endpoints) {
    types.insert(shown_type(e.type));
    (e.is_writer ? publishers : subscriptions) += endpoint_block(e);
    publisher_count += e.is_writer ? 1 : 0;
  }
  const std::string pubs = std::to_string(publisher_count);
  const std::string subs = std::to_string(endpoints.size() - publisher_count);
  if (!a.verbose) {
    write_out(
      "Type: " + joined(types) + "\nPublisher count: " + pubs + "\nSubscription count: " + subs +
      "\n");
  } else {
    write_out(
      "Type: " + joined(types) + "\n\nPublisher count: " + pubs + "\n\n" + publishers +
      "Subscription count: " + subs + "\n\n" + subscriptions);
  }
  return 0;
}

// Takes the topic's samples as bytes, whatever their type, and gives each to `add` with its
// arrival time; calls `report` about once a second.
void watch(
  const graph_args & a, const std::function<void(int64_t, size_t)> & add,
  const std::function<void(bool)> & report)
{
  const std::string topic = topic_named(a.topic);
  seconds(a.spin_time, "--spin-time");
  if (a.window && *a.window == 0) {
    throw usage_error("--window must be at least 1");
  }
  mw::Participant participant(mw::watching_graph(a.domain.participant()));
  const std::string dds_topic = mw::dds_topic_name(topic);
  const auto publishers = core_transport::wait_for_publishers(
    participant, dds_topic, "", steady_clock::now() + seconds(a.spin_time, "--spin-time"),
    &stop_requested);
  if (stop_requested) {
    return;
  }
  if (publishers.empty()) {
    throw run_error(
      participant.endpoints_on(dds_topic).empty() ? "Unknown topic '" + topic + "'"
                                                  : "no publisher on " + topic);
  }
  // Reliable where every publisher of the first one's type is, so that large samples lost in
  // fragments are repaired; best effort hears the others.
  core_transport::fitting fit;
  fit.volatile_only = true;
  fit.depth = 100;
  core_transport::FittedSubscription subscription(
    participant, core_transport::samples_of(publishers.front().type), dds_topic, fit);
  if (stderr_is_terminal()) {
    std::fprintf(stderr, "core_topic: subscribed to [%s]\n", topic.c_str());
  }
  mw::serialized_sample sample;
  eprosima::fastdds::dds::SampleInfo sample_info;
  auto next_report = steady_clock::now() + report_interval;
  bool fresh = false;
  while (!stop_requested) {
    if (subscription.take(&sample, next_report, &stop_requested, &sample_info)) {
      const int64_t at = sample_info.reception_timestamp.to_ns();
      add(at > 0 ? at : wall_clock_ns(), sample.bytes.size());
      fresh = true;
      continue;
    }
    if (steady_clock::now() >= next_report) {
      report(fresh);
      fresh = false;
      next_report += report_interval;
    }
  }
}

int hz(const graph_args & a)
{
  rate_window window(a.window.value_or(10000));
  bool any = false;
  watch(
    a,
    [&](int64_t at, size_t) {
      window.add(at);
      any = true;
    },
    [&](bool fresh) {
      if (fresh) {
        write_out(window.report());
      } else if (any) {
        write_out("no new messages\n");
      }
    });
  return 0;
}

int bw(const graph_args & a)
{
  bandwidth_window window(a.window.value_or(100));
  bool any = false;
  watch(
    a,
    [&](int64_t at, size_t bytes) {
      window.add(at, bytes);
      any = true;
    },
    [&](bool fresh) {
      if (fresh) {
        write_out(window.report(wall_clock_ns()));
      } else if (any) {
        write_out("no new messages\n");
      }
    });
  return 0;
}

CLI::App * graph_command(
  CLI::App & app, const char * name, const char * help, std::shared_ptr<graph_args> state,
  bool with_topic)
{
  auto * command = app.add_subcommand(name, help);
  if (with_topic) {
    command->add_option("topic", state->topic, "topic name, e.g. /robot_report")->required();
  }
  command->add_option("--spin-time", state->spin_time, "seconds to let discovery run")
    ->capture_default_str();
  state->domain.add_to(*command, false);
  command->get_option("--side")->group("");  // carries no message of its own
  return command;
}

}  // namespace

void add_graph_commands(CLI::App & app, std::function<int()> & run)
{
  auto list_state = std::make_shared<graph_args>();
  auto * list_command =
    graph_command(app, "list", "list the topics that discovery finds", list_state, false);
  list_command->add_flag("-t,--show-types", list_state->show_types, "show each topic's type");
  list_command->add_flag("--count-topics", list_state->count_topics, "print only the number");
  list_command->callback(
    [&run, list_state]() { run = [list_state]() { return list(*list_state); }; });

  auto info_state = std::make_shared<graph_args>();
  auto * info_command = graph_command(
    app, "info", "a topic's type and its publishers and subscriptions", info_state, true);
  info_command->add_flag("-v,--verbose", info_state->verbose, "each endpoint with its QoS");
  info_command->callback(
    [&run, info_state]() { run = [info_state]() { return info(*info_state); }; });

  auto hz_state = std::make_shared<graph_args>();
  auto * hz_command =
    graph_command(app, "hz", "the rate at which a topic's messages arrive", hz_state, true);
  hz_command->add_option("--window", hz_state->window, "messages in the window (default 10000)");
  hz_command->callback([&run, hz_state]() { run = [hz_state]() { return hz(*hz_state); }; });

  auto bw_state = std::make_shared<graph_args>();
  auto * bw_command =
    graph_command(app, "bw", "the bandwidth and message sizes of a topic", bw_state, true);
  bw_command->add_option("--window", bw_state->window, "messages in the window (default 100)");
  bw_command->callback([&run, bw_state]() { run = [bw_state]() { return bw(*bw_state); }; });
}

}  // namespace core_topic
