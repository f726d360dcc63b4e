// pub: a message given as YAML, published once, N times or at a rate until stopped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
namespace mw = core_middleware;

// How long pub lets further subscriptions match after the first one.
constexpr auto subscription_settle = std::chrono::milliseconds(500);
// The most messages a counted run keeps for repairs (the largest --qos-depth).
constexpr size_t kept_messages_limit = 100000;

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

int pub(const pub_args & a)
{
  check_name_type_order(a.topic, a.type, "topic", "pub TOPIC TYPE [VALUES]");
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
  mw::endpoint_qos qos = a.domain.qos(true);
  if (times != 0 && !a.domain.depth) {
    qos.depth = static_cast<uint32_t>(std::clamp<size_t>(times, qos.depth, kept_messages_limit));
  }
  std::atomic<bool> incompatible_told{false};
  mw::Participant participant(options);
  mw::Publication publication(
    participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(topic), qos);
  publication.on_incompatible_qos([&topic, &incompatible_told](const mw::incompatible_qos & seen) {
    if (!incompatible_told.exchange(true)) {
      say(
        "warning: New subscription discovered on topic '" + topic +
        "', requesting incompatible QoS. No messages will be sent to it. Last incompatible "
        "policy: " +
        seen.last_policy);
    }
  });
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

void add_pub_command(CLI::App & app, std::function<int()> & run)
{
  auto pub_state = std::make_shared<pub_args>();
  auto * pub_command = app.add_subcommand("pub", "publish a message given as YAML");
  pub_command->add_option("topic", pub_state->topic, "topic name, e.g. /robot_report")->required();
  pub_command->add_option("type", pub_state->type, "message type, e.g. core/msg/RobotReport")
    ->required();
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
