// list, info, hz, bw and node list|info: what discovery, the node graph and the raw samples tell
// about the topics and nodes.
#include <algorithm>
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
#include "core_middleware/graph_names.hpp"
#include "core_middleware/node_graph.hpp"
#include "core_middleware/service.hpp"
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
  std::string node;
  bool show_types = false;
  bool count_topics = false;
  bool verbose = false;
  bool all = false;  // hidden nodes too
  bool count_nodes = false;
  bool include_hidden = false;  // hidden topics (list) and services of a node (node info)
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

// Lets discovery settle, then waits for the announcements of the participants found, all within
// the spin time.
void spin_for_nodes(const mw::Participant & participant, double spin_time)
{
  const auto until = steady_clock::now() + seconds(spin_time, "--spin-time");
  participant.wait_until_settled(until, &stop_requested);
  while (!stop_requested && steady_clock::now() < until &&
         !participant.graph().heard_every_announcer()) {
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
  const auto topics =
    mw::topic_names_and_types(participant.discovered_endpoints(), a.include_hidden);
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

// The participant of a command, reading the nodes that the others announce when it shows them.
mw::participant_options with_nodes(const domain_options & domain, bool read_nodes)
{
  auto options = mw::watching_graph(domain.participant());
  options.read_nodes = read_nodes;
  return options;
}

// ROS 2's per-endpoint block of `topic info -v`.
std::string endpoint_block(const mw::Participant & participant, const mw::discovered_endpoint & e)
{
  const auto [node_namespace, node_name] = participant.graph().owner_of(e.guid);
  return "Node name: " + node_name + "\nNode namespace: " + node_namespace +
         "\nTopic type: " + shown_type(e.type) +
         "\nEndpoint type: " + (e.is_writer ? "PUBLISHER" : "SUBSCRIPTION") +
         "\nGID: " + mw::gid_text(e.guid) +
         "\nQoS profile:\n  Reliability: " + (e.qos.reliable ? "RELIABLE" : "BEST_EFFORT") +
         "\n  History (Depth): UNKNOWN\n  Durability: " +
         (e.qos.transient_local ? "TRANSIENT_LOCAL" : "VOLATILE") + "\n\n";
}

bool ends_with(const std::string & text, const std::string & end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string without_end(const std::string & text, const std::string & end)
{
  return ends_with(text, end) ? text.substr(0, text.size() - end.size()) : text;
}

// The service of a request topic ("rq/<name>Request" gives "/<name>") and its type (the type
// "pkg::srv::dds_::Name_Request_" gives "pkg/srv/Name"); empty when it is not one.
std::pair<std::string, std::string> service_of(const mw::discovered_endpoint & e)
{
  const std::string prefix = "rq/";
  if (e.topic.rfind(prefix, 0) != 0 || !ends_with(e.topic, "Request")) {
    return {};
  }
  const std::string name = "/" + without_end(e.topic.substr(prefix.size()), "Request");
  return {name, without_end(shown_type(e.type), "_Request")};
}

// The types of the service of this name, from the endpoints on its request topic.
std::set<std::string> service_types(const mw::Participant & participant, const std::string & name)
{
  std::set<std::string> types;
  for (const auto & e : participant.endpoints_on(mw::request_topic_name(name))) {
    types.insert(service_of(e).second);
  }
  return types;
}

int info(const graph_args & a)
{
  const std::string topic = topic_named(a.topic);
  seconds(a.spin_time, "--spin-time");
  mw::Participant participant(with_nodes(a.domain, a.verbose));
  const std::string dds_topic = mw::dds_topic_name(topic);
  spin_for_nodes(participant, a.spin_time);
  const auto endpoints = participant.endpoints_on(dds_topic);
  const auto as_service = service_types(participant, topic);
  if (endpoints.empty()) {
    if (!as_service.empty()) {
      throw run_error("'" + topic + "' is a service (" + joined(as_service) + "), not a topic");
    }
    throw run_error("Unknown topic '" + topic + "'");
  }
  std::set<std::string> types;
  std::string publishers;
  std::string subscriptions;
  size_t publisher_count = 0;
  for (const auto & e : endpoints) {
    types.insert(shown_type(e.type));
    (e.is_writer ? publishers : subscriptions) += endpoint_block(participant, e);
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
  if (!as_service.empty()) {
    say(topic + " is also a service (" + joined(as_service) + ")");
  }
  return 0;
}

// Nodes and names starting with '_' are hidden, as in ROS 2; a name is hidden when any of its
// tokens is.
bool is_hidden_name(const std::string & name)
{
  return name.rfind('_', 0) == 0 || name.find("/_") != std::string::npos;
}

// The nodes that the others announce (this command's own is left out, as ros2 leaves out its
// own), sorted by full name.
std::vector<mw::graph_node> announced_nodes(const mw::Participant & participant, bool hidden)
{
  std::vector<mw::graph_node> nodes;
  for (auto & node : participant.graph().nodes()) {
    if (
      node.participant != participant.graph().own_participant() &&
      (hidden || (!node.name.empty() && node.name[0] != '_'))) {
      nodes.push_back(std::move(node));
    }
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const auto & x, const auto & y) {
    return mw::full_node_name(x.node_namespace, x.name) <
           mw::full_node_name(y.node_namespace, y.name);
  });
  return nodes;
}

int node_list(const graph_args & a)
{
  seconds(a.spin_time, "--spin-time");
  mw::Participant participant(with_nodes(a.domain, true));
  spin_for_nodes(participant, a.spin_time);
  const auto nodes = announced_nodes(participant, a.all);
  if (a.count_nodes) {
    write_out(std::to_string(nodes.size()) + "\n");
    return 0;
  }
  std::string text;
  std::set<std::string> seen;
  bool duplicates = false;
  for (const auto & node : nodes) {
    const std::string name = mw::full_node_name(node.node_namespace, node.name);
    duplicates = !seen.insert(name).second || duplicates;
    text += name + "\n";
  }
  if (duplicates) {
    std::fprintf(
      stderr,
      "WARNING: Be aware that there are nodes in the graph that share an exact name, which can "
      "have unintended side effects.\n");
  }
  write_out(text);
  return 0;
}

// A node's endpoints by what ros2 node info lists them as: name to types.
struct node_endpoints
{
  using names_and_types = std::map<std::string, std::set<std::string>>;
  names_and_types subscribers, publishers, service_servers, service_clients, action_servers,
    action_clients;
};

node_endpoints endpoints_of(
  const mw::Participant & participant, const mw::graph_node & node, bool include_hidden)
{
  node_endpoints found;
  const auto add =
    [&](node_endpoints::names_and_types & to, const std::string & name, const std::string & type) {
      if (include_hidden || !is_hidden_name(name)) {
        to[name].insert(type);
      }
    };
  const std::string send_goal = "/_action/send_goal";
  for (const auto & e : participant.discovered_endpoints()) {
    if ((e.is_writer ? node.writers : node.readers).count(e.guid) == 0) {
      continue;
    }
    const std::string topic = mw::ros_topic_name(e.topic);
    if (!topic.empty()) {
      add(e.is_writer ? found.publishers : found.subscribers, topic, shown_type(e.type));
      continue;
    }
    const auto [service, type] = service_of(e);
    if (service.empty()) {
      continue;  // replies pair with requests; other DDS topics are not ROS names
    }
    // A server takes requests, a client writes them.
    add(e.is_writer ? found.service_clients : found.service_servers, service, type);
    if (ends_with(service, send_goal) && ends_with(type, "_SendGoal")) {
      (e.is_writer ? found.action_clients : found.action_servers)[without_end(service, send_goal)]
        .insert(without_end(type, "_SendGoal"));
    }
  }
  return found;
}

std::string names_and_types_text(const node_endpoints::names_and_types & items)
{
  std::string text;
  for (const auto & [name, types] : items) {
    text += "    " + name + ": " + joined(types) + "\n";
  }
  // ros2 prints the empty list as an empty line.
  return text.empty() ? "\n" : text;
}

int node_info(const graph_args & a)
{
  seconds(a.spin_time, "--spin-time");
  mw::Participant participant(with_nodes(a.domain, true));
  spin_for_nodes(participant, a.spin_time);
  std::vector<mw::graph_node> named;
  for (const auto & node : announced_nodes(participant, a.include_hidden)) {
    if (mw::full_node_name(node.node_namespace, node.name) == a.node) {
      named.push_back(node);
    }
  }
  if (named.empty()) {
    throw run_error("Unable to find node '" + a.node + "'");
  }
  if (named.size() > 1) {
    std::fprintf(
      stderr,
      "There are %zu nodes in the graph with the exact name \"%s\". You are seeing information "
      "about only one of them.\n",
      named.size(), a.node.c_str());
  }
  const auto e = endpoints_of(participant, named.front(), a.include_hidden);
  write_out(
    a.node + "\n  Subscribers:\n" + names_and_types_text(e.subscribers) + "  Publishers:\n" +
    names_and_types_text(e.publishers) + "  Service Servers:\n" +
    names_and_types_text(e.service_servers) + "  Service Clients:\n" +
    names_and_types_text(e.service_clients) + "  Action Servers:\n" +
    names_and_types_text(e.action_servers) + "  Action Clients:\n" +
    names_and_types_text(e.action_clients));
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
  auto publishers = core_transport::wait_for_publishers(
    participant, dds_topic, "", steady_clock::now() + seconds(a.spin_time, "--spin-time"),
    &stop_requested);
  if (publishers.empty() && !stop_requested) {
    // As ros2 does, wait for a publisher until stopped; its type decides how to subscribe.
    if (participant.endpoints_on(dds_topic).empty()) {
      say("WARNING: topic [" + topic + "] does not appear to be published yet");
    }
    publishers = core_transport::wait_for_publishers(
      participant, dds_topic, "", steady_clock::time_point::max(), &stop_requested);
  }
  if (stop_requested) {
    return;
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

CLI::App * with_discovery(CLI::App & command, std::shared_ptr<graph_args> state)
{
  command.add_option("--spin-time", state->spin_time, "seconds to let discovery run")
    ->capture_default_str();
  state->domain.add_to(command, false);
  command.get_option("--side")->group("");  // carries no message of its own
  return &command;
}

CLI::App * graph_command(
  CLI::App & app, const char * name, const char * help, std::shared_ptr<graph_args> state,
  bool with_topic)
{
  auto * command = app.add_subcommand(name, help);
  if (with_topic) {
    command->add_option("topic", state->topic, "topic name, e.g. /robot_report")->required();
  }
  return with_discovery(*command, std::move(state));
}

}  // namespace

void add_graph_commands(CLI::App & app, std::function<int()> & run)
{
  auto list_state = std::make_shared<graph_args>();
  auto * list_command =
    graph_command(app, "list", "list the topics that discovery finds", list_state, false);
  list_command->add_flag("-t,--show-types", list_state->show_types, "show each topic's type");
  list_command->add_flag("--count-topics", list_state->count_topics, "print only the number");
  list_command->add_flag(
    "--include-hidden-topics", list_state->include_hidden,
    "topics with a name token that starts with '_' too");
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

  auto * node_command = app.add_subcommand("node", "the ROS nodes that the participants announce");
  node_command->require_subcommand(1);
  auto node_list_state = std::make_shared<graph_args>();
  auto * node_list_command = with_discovery(
    *node_command->add_subcommand("list", "list the nodes, sorted by name"), node_list_state);
  node_list_command->add_flag("-a,--all", node_list_state->all, "hidden nodes too");
  node_list_command->add_flag(
    "-c,--count-nodes,--count", node_list_state->count_nodes, "print only the number");
  node_list_command->callback([&run, node_list_state]() {
    run = [node_list_state]() { return node_list(*node_list_state); };
  });

  auto node_info_state = std::make_shared<graph_args>();
  auto * node_info_command = with_discovery(
    *node_command->add_subcommand("info", "a node's publishers, subscribers and services"),
    node_info_state);
  node_info_command
    ->add_option("node_name", node_info_state->node, "fully qualified node name, e.g. /talker")
    ->required();
  node_info_command->add_flag(
    "--include-hidden", node_info_state->include_hidden, "hidden topics and services too");
  node_info_command->callback([&run, node_info_state]() {
    run = [node_info_state]() { return node_info(*node_info_state); };
  });
}

}  // namespace core_topic
