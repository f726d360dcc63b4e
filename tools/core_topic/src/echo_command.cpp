// echo: a topic's messages as YAML (or CSV, one member, or their bytes).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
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
constexpr uint32_t echo_reader_depth = 1000;
// Without TYPE: how long a publisher found late may wait for the others to be announced.
constexpr auto type_settle_limit = std::chrono::milliseconds(500);

struct echo_args
{
  std::string topic;
  std::string type;  // empty: the type that discovery finds
  std::optional<size_t> count;
  bool once = false;
  std::optional<double> timeout;
  double spin_time = 2.0;
  std::optional<std::string> field;
  std::optional<size_t> truncate_length;
  bool full_length = false;
  bool no_arr = false;
  bool no_str = false;
  bool csv = false;
  bool flow_style = false;
  bool raw = false;
  domain_options domain;
};

std::string shown_type(const std::string & dds_type)
{
  const std::string ros = mw::ros_type_name(dds_type);
  return ros.empty() ? dds_type : ros;
}

// The type of the topic's publishers, as ros2 finds it without a TYPE: waits the spin time for
// one, then says that the topic is not published yet and waits on until the deadline. Null when
// the deadline passed or a stop came first.
const served_type * discovered_type(
  const mw::Participant & participant, const std::string & topic, steady_clock::time_point spin_end,
  steady_clock::time_point deadline)
{
  const std::string dds_topic = mw::dds_topic_name(topic);
  auto found = core_transport::wait_for_publishers(
    participant, dds_topic, "", std::min(spin_end, deadline), &stop_requested);
  if (found.empty() && !stop_requested && steady_clock::now() < deadline) {
    say("warning: topic " + topic + " does not appear to be published yet");
    found =
      core_transport::wait_for_publishers(participant, dds_topic, "", deadline, &stop_requested);
  }
  if (found.empty()) {
    return nullptr;
  }
  // Others may be announced a moment later: the types are known once discovery is quiet.
  participant.wait_until_settled(
    std::min(std::max(spin_end, steady_clock::now() + type_settle_limit), deadline),
    &stop_requested);
  const auto settled = core_transport::publishers_on(participant, dds_topic);
  if (!settled.empty()) {
    found = settled;
  }
  std::set<std::string> types;
  for (const auto & publisher : found) {
    types.insert(shown_type(publisher.type));
  }
  if (types.size() > 1) {
    std::string list;
    for (const auto & t : types) {
      list += (list.empty() ? "" : ", ") + t;
    }
    throw usage_error(
      "Cannot echo topic '" + topic + "', as it contains more than one type: [" + list +
      "]; name the one to echo");
  }
  const std::string dds_type = found.front().type;
  const served_type * type = find_served_type_by_dds_name(dds_type);
  if (type == nullptr) {
    throw usage_error(
      "the type of " + topic + ", " + shown_type(dds_type) +
      ", is not served (core_topic types lists the served types)");
  }
  return type;
}

int echo(const echo_args & a)
{
  // --timeout bounds the whole wait for the first message, discovery included.
  const auto start = steady_clock::now();
  check_name_type_order(a.topic, a.type, "topic", "echo TOPIC [TYPE]");
  const served_type * type = a.type.empty() ? nullptr : &served_type_named(a.type);
  const std::string topic = topic_named(a.topic);
  if (a.count && *a.count == 0) {
    throw usage_error("--count must be at least 1");
  }
  std::optional<steady_clock::duration> timeout;
  if (a.timeout) {
    timeout = seconds(*a.timeout, "--timeout");
  }
  const auto spin_time = seconds(a.spin_time, "--spin-time");
  if (a.raw && (a.field || a.csv)) {
    throw usage_error("--raw prints the sample's bytes; it takes neither --field nor --csv");
  }
  core_introspection::emit_options shown;
  shown.truncate_length = a.full_length ? std::nullopt : a.truncate_length;
  shown.no_arr = a.no_arr;
  shown.no_str = a.no_str;
  shown.flow_style = a.flow_style;
  const std::optional<size_t> count = a.once ? 1 : a.count;
  const auto options = a.domain.participant();
  const auto field_of =
    [&](const sided_type & sided) -> std::optional<core_introspection::field_path> {
    if (!a.field) {
      return std::nullopt;
    }
    try {
      return core_introspection::field_path(sided.fields, *a.field);
    } catch (const core_introspection::yaml_error & e) {
      throw usage_error(std::string("--field ") + e.what());
    }
  };
  if (type != nullptr) {
    field_of(*on_side(*type, a.domain.chosen_side()));  // refused before joining the domain
  }

  mw::Participant participant(options);
  const auto first_deadline = timeout ? start + *timeout : steady_clock::time_point::max();
  if (type == nullptr) {
    type = discovered_type(participant, topic, steady_clock::now() + spin_time, first_deadline);
    if (type == nullptr) {
      if (stop_requested) {
        return 0;
      }
      throw run_error("no message on " + topic + " within " + seconds_text(*a.timeout));
    }
  }
  const auto sided = on_side(*type, a.domain.chosen_side());
  const auto field = field_of(*sided);

  core_transport::fitting fit;
  if (a.domain.qos_given()) {
    fit.given = a.domain.qos(false);
  }
  const auto left = first_deadline - steady_clock::now();
  fit.publisher_wait = std::clamp<steady_clock::duration>(
    left, steady_clock::duration::zero(), publisher_discovery_wait);
  fit.stop = &stop_requested;
  fit.follow = true;
  // Printing is slower than a repaired burst arrives: a reader that keeps only the last 10
  // would let the middleware replace messages it had already acknowledged to their writer.
  fit.depth = echo_reader_depth;
  fit.other_type = [&](const std::string & other) {
    say(
      "warning: " + topic + " is also published with type " + shown_type(other) +
      ", which this echo of " + type->name + " does not read");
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
  std::atomic<bool> incompatible_told{false};
  fit.incompatible = [&topic, &incompatible_told](const mw::incompatible_qos & seen) {
    if (!incompatible_told.exchange(true)) {
      say(
        "warning: New publisher discovered on topic '" + topic +
        "', offering incompatible QoS. No messages will be received from it. Last incompatible "
        "policy: " +
        seen.last_policy);
    }
  };
  const auto reader_type =
    a.raw ? core_transport::samples_of(mw::dds_type_name(*sided->middleware.callbacks))
          : core_transport::messages_of(sided->middleware);
  core_transport::FittedSubscription subscription(
    participant, reader_type, mw::dds_topic_name(topic), fit);
  if (stderr_is_terminal()) {
    say("listening on " + topic + " [" + type->name + "]");
  }
  mw::message message(sided->middleware.storage);
  mw::serialized_sample sample;
  void * taken = a.raw ? static_cast<void *>(&sample) : message.get();
  size_t received = 0;
  bool short_told = false;
  auto deadline = first_deadline;
  while (subscription.take(taken, deadline, &stop_requested)) {
    // After the first message the timeout counts from the last one.
    deadline = timeout ? steady_clock::now() + *timeout : steady_clock::time_point::max();
    if (a.raw) {
      write_out(hex_lines(sample.bytes) + "---\n");
    } else if (field) {
      const auto text = field->text(message.get(), shown, a.csv);
      if (!text) {
        if (!short_told) {
          short_told = true;
          say(
            "warning: a message on " + topic + " has no " + *a.field +
            "; such messages are not printed");
        }
        continue;
      }
      write_out(*text + (a.csv && field->names_message() ? "\n" : "---\n"));
    } else if (a.csv) {
      write_out(core_introspection::to_csv(sided->fields, message.get(), shown) + "\n");
    } else {
      write_out(core_introspection::to_yaml(sided->fields, message.get(), shown) + "---\n");
    }
    if (++received == count) {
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
  auto s = std::make_shared<echo_args>();
  auto * c = app.add_subcommand("echo", "print the messages of a topic as YAML");
  c->add_option("topic", s->topic, "topic name, e.g. /robot_report")->required();
  c->add_option(
    "type", s->type, "message type, e.g. core/msg/RobotReport; without it, the publishers' type");
  auto * count = c->add_option("--count", s->count, "stop after this many messages");
  c->add_flag("--once", s->once, "print the first message received and stop")->excludes(count);
  c->add_option(
    "--timeout", s->timeout,
    "stop after this many seconds without a message (the first one's wait counts from the start)");
  c->add_option(
     "--spin-time", s->spin_time,
     "without TYPE, seconds to let discovery find the type before saying it is not published yet")
    ->capture_default_str();
  c->add_option(
    "--field", s->field,
    "print one member, e.g. pose.pose.position or safety_motor_rules[2].motor_id");
  c->add_option(
     "-l,--truncate-length", s->truncate_length,
     "cut lists and strings longer than this, with '...' (default: never)")
    ->check(CLI::NonNegativeNumber);
  c->add_flag("-f,--full-length", s->full_length, "print lists and strings whole (overrides -l)");
  c->add_flag("--no-arr", s->no_arr, "print lists as their type and length");
  c->add_flag("--no-str", s->no_str, "print strings as their length");
  c->add_flag("--csv", s->csv, "print each message as one line of comma-separated values");
  c->add_flag("--flow-style", s->flow_style, "print lists in the flow style, [1.0, 2.0]");
  c->add_flag("--raw", s->raw, "print each sample's bytes in hex, encapsulation header included");
  s->domain.add_to(*c, true);
  c->callback([&run, s]() { run = [s]() { return echo(*s); }; });
}

}  // namespace core_topic
