// pub: messages given as YAML, published once, N times or at a rate until stopped; a file of
// several documents (as echo writes them) is published one document per tick, in turn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "core_introspection/documents.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
namespace mw = core_middleware;

// How long pub lets further subscriptions match after the ones it waited for.
constexpr auto subscription_settle = std::chrono::milliseconds(500);
// ros2 repeats its waiting line once a second.
constexpr auto waiting_line_period = std::chrono::seconds(1);
// The most messages a counted run keeps for repairs (the largest --qos-depth).
constexpr size_t kept_messages_limit = 100000;

struct pub_args
{
  std::string type;
  std::string topic;
  std::optional<std::string> values;
  std::optional<std::string> file;
  // Signed, so that a negative count is refused instead of wrapping around.
  std::optional<long long> times;
  bool once = false;
  double rate = 1.0;
  std::optional<long long> wait_matching;
  long long print = 1;
  double keep_alive = 0.1;
  double wait = 10.0;
  domain_options domain;
};

// What the options ask for, checked before anything joins the domain.
struct pub_plan
{
  size_t times = 0;  // 0: until stopped
  size_t wait_matching = 0;
  size_t print = 1;  // print every N-th; 0: none
  steady_clock::duration period;
  steady_clock::duration wait;
  steady_clock::duration keep_alive;
};

steady_clock::duration to_duration(double seconds)
{
  return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
}

pub_plan plan_of(const pub_args & a)
{
  pub_plan plan;
  if (a.times && *a.times < 1) {
    throw usage_error("--times must be at least 1");
  }
  if (!(a.rate > 0) || a.rate > 1e6) {
    throw usage_error("--rate must be a positive number of messages per second");
  }
  if (a.wait_matching && *a.wait_matching < 0) {
    throw usage_error("--wait-matching-subscriptions must be 0 or more");
  }
  if (a.print < 0) {
    throw usage_error("--print must be 0 (print none) or more");
  }
  plan.times = a.once ? 1 : static_cast<size_t>(a.times.value_or(0));
  // As ros2: a counted run waits for one subscription unless told otherwise, an endless one not.
  plan.wait_matching = static_cast<size_t>(a.wait_matching.value_or(plan.times != 0 ? 1 : 0));
  plan.print = static_cast<size_t>(a.print);
  plan.period = to_duration(1.0 / a.rate);
  plan.wait = seconds(a.wait, "--wait");
  plan.keep_alive = seconds(a.keep_alive, "--keep-alive");
  return plan;
}

using messages = std::vector<std::unique_ptr<mw::message>>;

// One message per document of the file (at least one: an empty file gives the defaults), every
// one checked before the first is sent.
messages messages_of(const pub_args & a, const sided_type & sided)
{
  if (a.values && a.file) {
    throw usage_error("give the values inline or with --file, not both");
  }
  messages all;
  const auto add = [&]() -> void * {
    all.push_back(std::make_unique<mw::message>(sided.middleware.storage));
    return all.back()->get();
  };
  if (!a.file) {
    core_introspection::from_yaml(
      sided.fields, core_introspection::parse_values(a.values.value_or("")), add());
    return all;
  }
  for (const auto & document : core_introspection::parse_documents(read_file(*a.file))) {
    core_introspection::from_yaml(sided.fields, document, add());
  }
  if (all.empty()) {
    add();
  }
  return all;
}

// Waits for the plan's matching subscriptions with ros2's status line, then lets others that
// are joining a moment later match too (a recorder subscribes once it has seen this publisher).
// False when stopped.
bool wait_for_subscriptions(
  mw::Publication & publication, const pub_plan & plan, const std::string & topic,
  double wait_seconds)
{
  if (plan.wait_matching == 0) {
    return true;
  }
  const auto wait_end = steady_clock::now() + plan.wait;
  const std::string waiting =
    "waiting for at least " + std::to_string(plan.wait_matching) + " matching subscription(s)...";
  auto next_line = steady_clock::now();
  while (publication.matched_subscriptions() < plan.wait_matching && !stop_requested &&
         steady_clock::now() < wait_end) {
    if (steady_clock::now() >= next_line) {
      say(waiting);
      next_line += waiting_line_period;
    }
    publication.wait_for_subscriptions(
      plan.wait_matching, std::min(next_line, wait_end), &stop_requested);
  }
  if (stop_requested) {
    return false;
  }
  size_t matched = publication.matched_subscriptions();
  if (matched < plan.wait_matching) {
    say(
      "warning: " +
      (matched == 0 ? std::string("no subscription")
                    : "only " + std::to_string(matched) + " of the " +
                        std::to_string(plan.wait_matching) + " subscriptions waited for") +
      " matched " + topic + " within " + seconds_text(wait_seconds) + "; publishing anyway");
    return true;
  }
  auto quiet_since = steady_clock::now();
  while (!stop_requested && steady_clock::now() - quiet_since < subscription_settle &&
         steady_clock::now() < wait_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (publication.matched_subscriptions() != matched) {
      matched = publication.matched_subscriptions();
      quiet_since = steady_clock::now();
    }
  }
  return !stop_requested;
}

// Sleeps until the time or the stop signal.
void sleep_until(steady_clock::time_point until)
{
  while (!stop_requested && steady_clock::now() < until) {
    std::this_thread::sleep_for(
      std::min<steady_clock::duration>(until - steady_clock::now(), std::chrono::milliseconds(50)));
  }
}

// Publishes the messages in turn, one per period, until the plan's count or the stop signal;
// returns how many were published.
size_t publish_in_turn(
  mw::Publication & publication, const messages & all, const pub_plan & plan,
  const std::string & topic)
{
  say("publisher: beginning loop");
  auto next = steady_clock::now();
  size_t published = 0;
  while (!stop_requested && (plan.times == 0 || published < plan.times)) {
    const size_t n = published + 1;
    if (plan.print != 0 && n % plan.print == 0) {
      say("publishing #" + std::to_string(n));
    }
    if (!publication.publish(all[published % all.size()]->get())) {
      throw run_error("cannot publish on " + topic);
    }
    published = n;
    if (plan.times != 0 && published >= plan.times) {
      break;
    }
    next += plan.period;
    sleep_until(next);
  }
  return published;
}

// As ros2's --keep-alive: the publisher stays a while after the last message. Returns the most
// subscriptions matched at once meanwhile, for the summary: an echo --count leaves once it has
// all, a late transient-local one may join and leave.
size_t keep_alive(const mw::Publication & publication, const pub_plan & plan)
{
  size_t matched = publication.matched_subscriptions();
  const auto until = steady_clock::now() + plan.keep_alive;
  while (!stop_requested && steady_clock::now() < until) {
    std::this_thread::sleep_for(
      std::min<steady_clock::duration>(until - steady_clock::now(), std::chrono::milliseconds(20)));
    matched = std::max(matched, publication.matched_subscriptions());
  }
  return matched;
}

int pub(const pub_args & a)
{
  check_name_type_order(a.topic, a.type, "topic", "pub TOPIC TYPE [VALUES]");
  const served_type & type = served_type_named(a.type);
  const std::string topic = topic_named(a.topic);
  const pub_plan plan = plan_of(a);
  const auto sided = on_side(type, a.domain.chosen_side());
  const messages all = messages_of(a, *sided);
  const auto options = a.domain.participant();

  // A counted run keeps every message until each reliable subscription has it: keep-last 10
  // would let a repair under loss find the message already replaced.
  mw::endpoint_qos qos = a.domain.qos(true);
  if (plan.times != 0 && !a.domain.depth) {
    qos.depth =
      static_cast<uint32_t>(std::clamp<size_t>(plan.times, qos.depth, kept_messages_limit));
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
  if (!wait_for_subscriptions(publication, plan, topic, a.wait)) {
    return 0;
  }
  const size_t published = publish_in_turn(publication, all, plan, topic);
  const size_t matched = keep_alive(publication, plan);

  // Fast DDS tells whether every reliable subscription acknowledged all, not which did.
  const std::string what =
    std::to_string(published) + (published == 1 ? " message" : " messages") + " on " + topic;
  const std::string by =
    std::to_string(matched) + " matched " + (matched == 1 ? "subscription" : "subscriptions");
  if (!publication.wait_for_acknowledgments(
        std::chrono::duration_cast<std::chrono::milliseconds>(plan.wait))) {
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
  auto * pub_command = app.add_subcommand("pub", "publish messages given as YAML");
  pub_command->add_option("topic", pub_state->topic, "topic name, e.g. /robot_report")->required();
  pub_command->add_option("type", pub_state->type, "message type, e.g. core/msg/RobotReport")
    ->required();
  pub_command->add_option(
    "values", pub_state->values, "field values as a YAML mapping, e.g. \"{robot_state: 2}\"");
  pub_command->add_option(
    "--file", pub_state->file,
    "read the field values from a YAML file; several documents (as echo writes them) are "
    "published in turn, one per message");
  pub_command->add_option("-r,--rate", pub_state->rate, "publishing rate in Hz")
    ->capture_default_str();
  pub_command
    ->add_option(
      "-p,--print", pub_state->print, "only print every N-th published message; 0 prints none")
    ->capture_default_str();
  auto * times = pub_command->add_option(
    "-t,--times", pub_state->times, "publish this number of times and exit");
  pub_command->add_flag("-1,--once", pub_state->once, "publish one message and exit")
    ->excludes(times);
  pub_command->add_option(
    "-w,--wait-matching-subscriptions", pub_state->wait_matching,
    "wait until finding this number of matching subscriptions (at most --wait); defaults to 1 "
    "with -1/--once/--times, otherwise 0");
  pub_command
    ->add_option(
      "--keep-alive", pub_state->keep_alive,
      "keep the publisher for N seconds after the last message")
    ->capture_default_str();
  pub_command
    ->add_option(
      "--wait", pub_state->wait,
      "seconds to wait for the matching subscriptions, and for their acknowledgments at the end")
    ->capture_default_str();
  pub_state->domain.add_to(*pub_command, true);
  pub_command->callback([&run, pub_state]() { run = [pub_state]() { return pub(*pub_state); }; });
}

}  // namespace core_topic
