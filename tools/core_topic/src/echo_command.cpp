// echo: a topic's messages as YAML.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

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
constexpr uint32_t echo_reader_depth = 1000;

struct echo_args
{
  std::string type;
  std::string topic;
  std::optional<size_t> count;
  std::optional<double> timeout;
  domain_options domain;
};

int echo(const echo_args & a)
{
  check_name_type_order(a.topic, a.type, "topic", "echo TOPIC [TYPE]");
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
    fit.given = a.domain.qos(false);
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

}  // namespace

void add_echo_command(CLI::App & app, std::function<int()> & run)
{
  auto echo_state = std::make_shared<echo_args>();
  auto * echo_command = app.add_subcommand("echo", "print the messages of a topic as YAML");
  echo_command->add_option("topic", echo_state->topic, "topic name, e.g. /robot_report")
    ->required();
  echo_command->add_option("type", echo_state->type, "message type, e.g. core/msg/RobotReport")
    ->required();
  echo_command->add_option("--count", echo_state->count, "stop after this many messages");
  echo_command->add_option(
    "--timeout", echo_state->timeout, "stop after this many seconds without a message");
  echo_state->domain.add_to(*echo_command, true);
  echo_command->callback(
    [&run, echo_state]() { run = [echo_state]() { return echo(*echo_state); }; });
}

}  // namespace core_topic
