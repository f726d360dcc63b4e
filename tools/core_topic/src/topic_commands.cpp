// types, echo and pub.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_transport/fitted_subscription.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
namespace mw = core_middleware;

// How long echo lets discovery find the topic's publishers before it picks the reader's QoS.
constexpr auto publisher_discovery_wait = std::chrono::seconds(1);
// How long pub lets further subscriptions match after the first one.
constexpr auto subscription_settle = std::chrono::milliseconds(500);
constexpr uint32_t echo_reader_depth = 1000;
// The most messages a counted run keeps for repairs (the largest --qos-depth).
constexpr size_t kept_messages_limit = 100000;

struct echo_args
{
  std::string type;
  std::string topic;
  std::optional<size_t> count;
  std::optional<double> timeout;
  domain_options domain;
};

struct pub_args
{
  std::string type;
  std::string topic;
  std::optional<std::string> values;
  std::optional<std::string> file;
  std::optional<size_t> times;
  bool once = false;
  double rate = 1.0;
  double wait = 10.0;
  domain_options domain;
};

int types()
{
  for (const auto & type : served_types()) {
    std::printf("%s\n", type.name);
  }
  return 0;
}

int echo(const echo_args & a)
{
  const served_type & type = served_type_named(a.type);
  const std::string topic = topic_named(a.topic);
  if (a.count && *a.count == 0) {
    throw usage_error("--count must be at least 1");
  }
  std::optional<steady_clock::duration> timeout;
  if (a.timeout) {
    timeout = seconds(*a.timeout, "--timeout");
  }
  const auto options = a.domain.participant();
  const auto sided = on_side(type, a.domain.chosen_side());

  mw::Participant participant(options);
  core_transport::fitting fit;
  if (a.domain.qos_given()) {
    fit.given = a.domain.qos();
  }
  fit.publisher_wait = publisher_discovery_wait;
  fit.stop = &stop_requested;
  fit.follow = true;
  // Printing is slower than a repaired burst arrives: a reader that keeps only the last 10
  // would let the middleware replace messages it had already acknowledged to their writer.
  fit.depth = echo_reader_depth;
  fit.other_type = [&](const std::string & other) {
    const std::string ros = mw::ros_type_name(other);
    say(
      "warning: " + topic + " is also published with type " + (ros.empty() ? other : ros) +
      ", which this echo of " + type.name + " does not read");
  };
  fit.publisher_change = [&](const mw::discovered_endpoint & publisher, bool joined) {
    say("publisher " + publisher.guid + (joined ? " joined " : " left ") + topic);
  };
  bool gap_told = false;
  fit.gap = [&](uint64_t missing) {
    if (!gap_told) {
      gap_told = true;
      say(
        "warning: " + std::to_string(missing) + (missing == 1 ? " message" : " messages") + " on " +
        topic + " never arrived; later gaps are not reported");
    }
  };
  core_transport::FittedSubscription subscription(
    participant, core_transport::messages_of(sided->middleware), mw::dds_topic_name(topic), fit);
  if (stderr_is_terminal()) {
    say("listening on " + topic + " [" + type.name + "]");
  }
  mw::message message(sided->middleware.storage);
  size_t received = 0;
  // A timeout counts from the last message.
  const auto give_up = [&]() {
    return timeout ? steady_clock::now() + *timeout : steady_clock::time_point::max();
  };
  while (subscription.take(message.get(), give_up(), &stop_requested)) {
    write_out(core_introspection::to_yaml(sided->fields, message.get()) + "---\n");
    if (++received == a.count) {
      break;
    }
  }
  if (received == 0 && !stop_requested) {
    throw run_error("no message on " + topic + " within " + seconds_text(*a.timeout));
  }
  return 0;
}

int pub(const pub_args & a)
{
  const served_type & type = served_type_named(a.type);
  const std::string topic = topic_named(a.topic);
  if (a.values && a.file) {
    throw usage_error("give the values inline or with --file, not both");
  }
  if (a.times && *a.times == 0) {
    throw usage_error("--times must be at least 1");
  }
  if (!(a.rate > 0) || a.rate > 1e6) {
    throw usage_error("--rate must be a positive number of messages per second");
  }
  const auto wait = seconds(a.wait, "--wait");
  const auto sided = on_side(type, a.domain.chosen_side());
  const std::string text = a.file ? read_file(*a.file) : a.values.value_or("");
  mw::message message(sided->middleware.storage);
  core_introspection::from_yaml(
    sided->fields, core_introspection::parse_values(text), message.get());
  const size_t times = a.once ? 1 : a.times.value_or(0);  // 0: until stopped
  const auto options = a.domain.participant();

  // A counted run keeps every message until each reliable subscription has it: keep-last 10
  // would let a repair under loss find the message already replaced.
  mw::endpoint_qos qos = a.domain.qos();
  if (times != 0 && !a.domain.depth) {
    qos.depth = static_cast<uint32_t>(std::clamp<size_t>(times, qos.depth, kept_messages_limit));
  }
  mw::Participant participant(options);
  mw::Publication publication(
    participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(topic), qos);
  const auto wait_end = steady_clock::now() + wait;
  if (!publication.wait_for_subscriptions(1, wait_end, &stop_requested)) {
    if (stop_requested) {
      return 0;
    }
    say(
      "warning: no subscription matched " + topic + " within " + seconds_text(a.wait) +
      "; publishing anyway");
  } else {
    // Others may be joining a moment later (a recorder subscribes once it has seen this
    // publisher): let them match before the first sample.
    size_t matched = publication.matched_subscriptions();
    auto quiet_since = steady_clock::now();
    while (!stop_requested && steady_clock::now() - quiet_since < subscription_settle &&
           steady_clock::now() < wait_end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (publication.matched_subscriptions() != matched) {
        matched = publication.matched_subscriptions();
        quiet_since = steady_clock::now();
      }
    }
  }
  const auto period =
    std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(1.0 / a.rate));
  auto next = steady_clock::now();
  size_t published = 0;
  for (size_t n = 1; !stop_requested; ++n) {
    if (!publication.publish(message.get())) {
      throw run_error("cannot publish on " + topic);
    }
    published = n;
    if (stderr_is_terminal()) {
      say("published #" + std::to_string(n) + " on " + topic);
    }
    if (times != 0 && n >= times) {
      break;
    }
    next += period;
    while (!stop_requested && steady_clock::now() < next) {
      std::this_thread::sleep_for(std::min<steady_clock::duration>(
        next - steady_clock::now(), std::chrono::milliseconds(50)));
    }
  }
  // Fast DDS tells whether every reliable subscription acknowledged all, not which did.
  const size_t matched = publication.matched_subscriptions();
  const std::string what =
    std::to_string(published) + (published == 1 ? " message" : " messages") + " on " + topic;
  const std::string by =
    std::to_string(matched) + " matched " + (matched == 1 ? "subscription" : "subscriptions");
  if (!publication.wait_for_acknowledgments(
        std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
    throw run_error(
      "published " + what + "; not all were acknowledged within " + seconds_text(a.wait) +
      " by the " + by);
  }
  say(
    matched == 0 ? "published " + what + "; no subscription matched"
                 : "published " + what + ", all acknowledged by the " + by);
  return 0;
}

}  // namespace

void add_topic_commands(CLI::App & app, std::function<int()> & run)
{
  auto * types_command = app.add_subcommand("types", "list the message types served");
  types_command->callback([&run]() { run = types; });

  auto echo_state = std::make_shared<echo_args>();
  auto * echo_command = app.add_subcommand("echo", "print the messages of a topic as YAML");
  echo_command->add_option("type", echo_state->type, "message type, e.g. core/msg/RobotReport")
    ->required();
  echo_command->add_option("topic", echo_state->topic, "topic name, e.g. /robot_report")
    ->required();
  echo_command->add_option("--count", echo_state->count, "stop after this many messages");
  echo_command->add_option(
    "--timeout", echo_state->timeout, "stop after this many seconds without a message");
  echo_state->domain.add_to(*echo_command, true);
  echo_command->callback(
    [&run, echo_state]() { run = [echo_state]() { return echo(*echo_state); }; });

  auto pub_state = std::make_shared<pub_args>();
  auto * pub_command = app.add_subcommand("pub", "publish a message given as YAML");
  pub_command->add_option("type", pub_state->type, "message type, e.g. core/msg/RobotReport")
    ->required();
  pub_command->add_option("topic", pub_state->topic, "topic name, e.g. /robot_report")->required();
  pub_command->add_option(
    "values", pub_state->values, "field values as a YAML mapping, e.g. \"{robot_state: 2}\"");
  pub_command->add_option("--file", pub_state->file, "read the field values from a YAML file");
  auto * times = pub_command->add_option("--times", pub_state->times, "publish this many times");
  pub_command->add_flag("--once", pub_state->once, "publish once")->excludes(times);
  pub_command->add_option("--rate", pub_state->rate, "messages per second")->capture_default_str();
  pub_command
    ->add_option("--wait", pub_state->wait, "seconds to wait for a subscription before publishing")
    ->capture_default_str();
  pub_state->domain.add_to(*pub_command, true);
  pub_command->callback([&run, pub_state]() { run = [pub_state]() { return pub(*pub_state); }; });
}

}  // namespace core_topic
