#include "core_road/cases.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core_road/typed.hpp"

namespace core_road
{

namespace
{

using std::chrono::seconds;

const char * const report_type = "core/msg/RobotReport";
const char * const topic = "/numbered";
// Isolated networks: every case may use the same domain.
const std::vector<std::string> environment = {"ROS_DOMAIN_ID=0"};
// Discovery, and the waits of the tools beyond their own limits.
constexpr double margin_s = 30;

process_options with_environment()
{
  process_options o;
  o.env = environment;
  return o;
}

std::string number(double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

steady_clock::duration limit_of(double s)
{
  return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(s));
}

double seconds_since(steady_clock::time_point start)
{
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

std::string qos_of(bool reliable) { return reliable ? "reliable" : "best_effort"; }

// The error output of each program that wrote some, to show when a figure falls short.
std::string complaints(const std::vector<std::pair<std::string, const process *>> & programs)
{
  std::string text;
  for (const auto & [name, p] : programs) {
    const std::string err = p->err();
    if (!err.empty() || p->timed_out()) {
      text += name + (p->timed_out() ? " (killed at its time limit)" : "") + ": " + err;
      if (!text.empty() && text.back() != '\n') {
        text += '\n';
      }
    }
  }
  return text;
}

std::vector<std::string> numbered_command(const programs & p, const stream_case & c)
{
  std::vector<std::string> command = {p.numbered, topic,
                                      "--count",  std::to_string(c.count),
                                      "--rate",   number(c.rate),
                                      "--floats", std::to_string(c.floats),
                                      "--depth",  std::to_string(c.depth),
                                      "--settle", number(c.settle_s),
                                      "--wait",   number(c.wait_s)};
  if (!c.reliable) {
    command.push_back("--best-effort");
  }
  return command;
}

std::vector<std::string> echo_command(
  const programs & p, const stream_case & c, size_t count, double quiet_s)
{
  return {
    p.core_topic,
    "echo",
    topic,
    report_type,
    "--network",
    "--count",
    std::to_string(count),
    "--timeout",
    number(quiet_s),
    "--qos-reliability",
    qos_of(c.reliable)};
}

// The publisher's time: discovery, the samples at their rate, the acknowledgments.
double sending_limit(const stream_case & c)
{
  return margin_s + static_cast<double>(c.count) / c.rate + 2 * c.wait_s;
}

}  // namespace

std::string describe(const link_faults & faults)
{
  std::string text;
  if (faults.delay_ms > 0 || faults.jitter_ms > 0) {
    text = std::to_string(faults.delay_ms) +
           (faults.jitter_ms > 0 ? "±" + std::to_string(faults.jitter_ms) : "") + " ms";
  }
  if (faults.loss_percent > 0) {
    text += (text.empty() ? "" : ", ") + std::to_string(faults.loss_percent) + " % loss";
  }
  return text.empty() ? "clean" : text;
}

std::string summary_of(const outcome & o)
{
  const auto & g = o.got;
  char text[256];
  std::snprintf(text, sizeof(text), "sent %zu arrived %zu lost %zu", g.sent, g.arrived, g.lost);
  std::string line = text;
  if (o.numbered) {
    std::snprintf(
      text, sizeof(text), " out of order %zu duplicates %zu", g.out_of_order, g.duplicates);
    line += text;
  }
  std::snprintf(text, sizeof(text), " corrupt %zu", g.corrupt);
  line += text;
  if (o.timed && g.p50_ms && g.p99_ms) {
    std::snprintf(text, sizeof(text), " p50 %.1f ms p99 %.1f ms", *g.p50_ms, *g.p99_ms);
    line += text;
  }
  std::snprintf(text, sizeof(text), " in %.1f s", o.seconds);
  return line + text;
}

std::unique_ptr<network> faulty_network(size_t hosts, const link_faults & faults)
{
  auto net = std::make_unique<network>(hosts);
  if (faults.delay_ms > 0 || faults.jitter_ms > 0) {
    net->set_delay(0, faults.delay_ms, faults.jitter_ms);
  }
  if (faults.loss_percent > 0) {
    net->set_loss(0, faults.loss_percent);
  }
  return net;
}

outcome numbered_to_echo(const programs & p, const stream_case & c)
{
  link_faults at_start = c.faults;
  if (c.loss_after_discovery) {
    at_start.loss_percent = 0;
  }
  auto net = faulty_network(2, at_start);
  const auto start = steady_clock::now();
  process & echo = net->start(1, echo_command(p, c, c.count, c.quiet_s), with_environment());
  std::vector<std::string> command = numbered_command(p, c);
  process_options options = with_environment();
  if (c.loss_after_discovery) {
    command.push_back("--start-on-input");
    options.hold_stdin = true;
  }
  process & sender = net->start(0, command, options);
  if (c.loss_after_discovery) {
    sender.wait_for_out("matched", 1, limit_of(c.wait_s + margin_s));
    net->set_loss(0, c.faults.loss_percent);
    sender.write_stdin("go\n");
  }
  sender.finish(limit_of(sending_limit(c)));
  echo.finish(limit_of(margin_s + c.quiet_s));
  outcome o;
  o.seconds = seconds_since(start);
  o.got = figures_of(c.count, arrivals_in_echo(echo));
  if (o.got.arrived < c.count || o.got.corrupt > 0) {
    o.trouble = complaints({{"road_numbered", &sender}, {"echo", &echo}});
  }
  return o;
}

std::vector<std::string> publishers_joined(const std::string & err, const std::string & topic)
{
  const std::string start = "publisher ";
  const std::string end = " joined " + topic;
  std::vector<std::string> guids;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const size_t from = line.find(start);
    if (
      from == std::string::npos || line.size() < end.size() ||
      line.compare(line.size() - end.size(), end.size(), end) != 0) {
      continue;
    }
    const size_t guid_at = from + start.size();
    if (guid_at < line.size() - end.size()) {
      guids.push_back(line.substr(guid_at, line.size() - end.size() - guid_at));
    }
  }
  return guids;
}

publisher_restart numbered_across_publisher_restart(
  const programs & p, const stream_case & c, size_t before_kill)
{
  auto net = faulty_network(2, c.faults);
  const auto start = steady_clock::now();
  // Counted only by the test: echo ends when told.
  process & echo =
    net->start(1, echo_command(p, c, 1000000, sending_limit(c) + margin_s), with_environment());
  stream_case endless = c;
  endless.count = 1000000;
  process & first = net->start(0, numbered_command(p, endless), with_environment());
  publisher_restart r;
  const bool printed = echo.wait_for_out("\n---\n", before_kill, limit_of(c.wait_s + margin_s));
  first.signal(SIGKILL);
  first.finish(seconds(10));
  r.first_arrived = arrivals_in_echo(echo).size();
  r.joined_before = publishers_joined(echo.err(), topic);

  const int64_t restarted_ns = wall_ns();
  process & second = net->start(0, numbered_command(p, c), with_environment());
  const int second_status = second.finish(limit_of(sending_limit(c)));
  // The last report, and the joined line that follows the new writer's discovery within a
  // follow interval.
  echo.wait_for_out("report " + std::to_string(c.count) + " sent", 1, limit_of(c.quiet_s));
  echo.wait_for_err(" joined " + std::string(topic), r.joined_before.size() + 1, seconds(5));
  echo.signal(SIGINT);
  echo.finish(seconds(10));
  r.joined_after = publishers_joined(echo.err(), topic);
  r.joined_after.erase(r.joined_after.begin(), r.joined_after.begin() + r.joined_before.size());

  std::vector<arrival> after;
  for (const auto & a : arrivals_in_echo(echo)) {
    if (a.number == 0 || a.sent_ns >= restarted_ns) {
      after.push_back(a);
    }
  }
  r.second.seconds = seconds_since(start);
  r.second.got = figures_of(c.count, after);
  if (
    !printed || second_status != 0 || r.second.got.arrived < c.count || r.second.got.corrupt > 0) {
    r.second.trouble = complaints({{"road_numbered (restarted)", &second}, {"echo", &echo}});
  }
  return r;
}

outcome pub_times_to_echo(const programs & p, const stream_case & c)
{
  auto net = faulty_network(2, c.faults);
  const auto start = steady_clock::now();
  const std::string values = "{robot_state_name: alike}";
  process & echo = net->start(1, echo_command(p, c, c.count, c.quiet_s), with_environment());
  process & pub = net->start(
    0,
    {p.core_topic, "pub", topic, report_type, values, "--network", "--times",
     std::to_string(c.count), "--rate", number(c.rate), "--qos-reliability", qos_of(c.reliable),
     "-p", "0"},
    with_environment());
  const int pub_status = pub.finish(limit_of(sending_limit(c)));
  echo.finish(limit_of(margin_s + c.quiet_s));
  outcome o;
  o.seconds = seconds_since(start);
  o.numbered = false;
  o.timed = false;
  o.got.sent = c.count;
  for (const auto & d : documents_of(echo)) {
    if (d.text.find("robot_state_name: alike\n") == std::string::npos) {
      ++o.got.corrupt;
    } else {
      ++o.got.arrived;
    }
  }
  o.got.lost = c.count > o.got.arrived ? c.count - o.got.arrived : 0;
  if (o.got.arrived != c.count || pub_status != 0) {
    o.trouble = complaints({{"pub", &pub}, {"echo", &echo}});
  }
  return o;
}

recording record_and_play(const programs & p, const stream_case & c)
{
  auto net = faulty_network(3, c.faults);
  const std::string bag = net->directory() + "/bag";
  recording r;
  auto start = steady_clock::now();
  process & recorder =
    net->start(1, {p.core_topic, "record", "-o", bag, topic, "--network"}, with_environment());
  process & sender = net->start(0, numbered_command(p, c), with_environment());
  sender.finish(limit_of(sending_limit(c)));
  // A reliable sender has waited for the acknowledgments: what it wrote has arrived or is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recorder.signal(SIGINT);
  recorder.finish(seconds(20));
  r.bag.seconds = seconds_since(start);
  const std::vector<arrival> stored = arrivals_in_bag(bag, topic);
  r.bag.got = figures_of(c.count, stored);
  if (r.bag.got.arrived < c.count || r.bag.got.corrupt > 0) {
    r.bag.trouble = complaints({{"road_numbered", &sender}, {"record", &recorder}});
  }

  start = steady_clock::now();
  process & echo = net->start(2, echo_command(p, c, stored.size(), c.quiet_s), with_environment());
  process & player = net->start(1, {p.core_topic, "play", bag, "--network"}, with_environment());
  player.finish(limit_of(sending_limit(c)));
  echo.finish(limit_of(margin_s + c.quiet_s));
  r.playback.seconds = seconds_since(start);
  r.playback.timed = false;
  r.playback.got = figures_of(c.count, arrivals_in_echo(echo));
  // Of what the bag holds, not of what was first sent.
  r.playback.got.sent = r.bag.got.arrived;
  r.playback.got.lost = r.bag.got.arrived - std::min(r.bag.got.arrived, r.playback.got.arrived);
  if (r.playback.got.lost > 0 || r.playback.got.corrupt > 0) {
    r.playback.trouble = complaints({{"play", &player}, {"echo", &echo}});
  }
  return r;
}

killed_recording recording_killed_mid_stream(
  const programs & p, const stream_case & c, double kill_after_s)
{
  link_faults at_start = c.faults;
  at_start.loss_percent = 0;
  auto net = faulty_network(2, at_start);
  const std::string bag = net->directory() + "/bag";
  const auto start = steady_clock::now();
  process & recorder =
    net->start(1, {p.core_topic, "record", "-o", bag, topic, "--network"}, with_environment());
  std::vector<std::string> command = numbered_command(p, c);
  command.push_back("--start-on-input");
  process_options options = with_environment();
  options.hold_stdin = true;
  process & sender = net->start(0, command, options);
  killed_recording r;
  const bool matched = sender.wait_for_out("matched", 1, limit_of(c.wait_s + margin_s));
  net->set_loss(0, c.faults.loss_percent);
  sender.write_stdin("go\n");
  std::this_thread::sleep_for(limit_of(kill_after_s));
  r.killed_ns = wall_ns();
  recorder.signal(SIGKILL);
  recorder.finish(seconds(10));
  // With its subscription gone, a reliable sender would wait for acknowledgments in vain.
  sender.signal(SIGKILL);
  sender.finish(seconds(10));
  r.bag.seconds = seconds_since(start);

  r.info = run_command("", {p.core_topic, "bag", "info", bag});
  process echo("", {p.core_topic, "bag", "echo", bag});
  r.echo_status = echo.finish(seconds(20));
  for (const auto & a : arrivals_in_echo(echo)) {
    r.echoed_numbers.push_back(a.number);
  }
  std::vector<arrival> stored;
  try {
    stored = arrivals_in_bag(bag, topic);
  } catch (const std::exception & e) {
    r.bag.trouble = std::string("the bag cannot be read: ") + e.what() + "\n";
  }
  uint64_t highest = 0;
  for (const auto & a : stored) {
    r.stored_numbers.push_back(a.number);
    highest = std::max(highest, a.number);
  }
  r.bag.got = figures_of(highest, stored);
  // In bag order the numbers run 1, 2, ... as long as nothing is missing.
  for (size_t i = 0; i < stored.size() && stored[i].number == i + 1; ++i) {
    r.complete_until_ns = stored[i].sent_ns;
  }
  if (!matched || r.bag.got.lost > 0 || r.bag.got.corrupt > 0 || r.info.status != 0) {
    r.bag.trouble +=
      "bag info: " + r.info.err +
      complaints({{"road_numbered", &sender}, {"record", &recorder}, {"bag echo", &echo}});
  }
  return r;
}

outcome service_calls(
  const programs & p, size_t calls, const link_faults & faults, double call_timeout_s,
  size_t restart_before)
{
  auto net = faulty_network(2, faults);
  const std::string service = "/road_service";
  const auto start = steady_clock::now();
  const std::vector<std::string> serve = {
    p.core_topic, "serve", service, "core/srv/DynamicParam", "--network"};
  process * server = &net->start(1, serve, with_environment());
  // What every server started so far got, for telling a lost request from a lost reply.
  std::string served;
  outcome o;
  o.numbered = false;
  o.got.sent = calls;
  std::vector<double> durations;
  std::vector<std::pair<size_t, std::string>> failed;
  std::string failures;
  for (size_t i = 1; i <= calls; ++i) {
    if (i == restart_before) {
      server->signal(SIGKILL);
      server->finish(seconds(10));
      served += server->out();
      server = &net->start(1, serve, with_environment());
    }
    const auto call_start = steady_clock::now();
    process call(
      net->netns(0),
      {p.core_topic, "call", service, "core/srv/DynamicParam", "{int_1: " + std::to_string(i) + "}",
       "--network", "--timeout", number(call_timeout_s)},
      with_environment());
    const int status = call.finish(limit_of(call_timeout_s + margin_s));
    const double ms =
      std::chrono::duration<double, std::milli>(steady_clock::now() - call_start).count();
    if (status == 0 && call.out().find("success: true") != std::string::npos) {
      ++o.got.arrived;
      durations.push_back(ms);
    } else {
      failed.emplace_back(i, "status " + std::to_string(status) + ": " + call.err());
    }
  }
  o.seconds = seconds_since(start);
  // Whether the request of a failed call reached the server tells a lost request from a lost
  // reply.
  served += server->out();
  for (const auto & [i, what] : failed) {
    const bool seen = served.find("int_1: " + std::to_string(i) + "\n") != std::string::npos;
    failures +=
      "call " + std::to_string(i) + (seen ? " (serve got the request)" : "") + ": " + what;
  }
  o.got.lost = calls - o.got.arrived;
  o.got.p50_ms = percentile(durations, 0.5);
  o.got.p99_ms = percentile(durations, 0.99);
  if (o.got.lost > 0) {
    o.trouble = failures + complaints({{"serve", server}});
  }
  return o;
}

outcome round_trips(
  const programs & p, network & net, size_t count, double interval_ms, size_t size)
{
  const std::string port = "9000";
  process & echo = net.start(1, {p.probe, "echo", port, "--seconds", "120"});
  // A datagram to a port not bound yet would count as lost.
  if (!echo.wait_for_out("bound", 1, seconds(10))) {
    throw std::runtime_error("road_probe echo did not start: " + echo.err());
  }
  const auto start = steady_clock::now();
  process & ping = net.start(
    0, {p.probe, "ping", net.address(1), port, "--count", std::to_string(count), "--interval-ms",
        number(interval_ms), "--size", std::to_string(size), "--linger-ms", "2000"});
  ping.finish(limit_of(count * interval_ms / 1000 + margin_s));
  echo.stop();
  outcome o;
  o.seconds = seconds_since(start);
  size_t sent = 0;
  size_t received = 0;
  size_t reordered = 0;
  double p50 = -1;
  double p99 = -1;
  if (
    std::sscanf(
      ping.out().c_str(), "sent %zu received %zu reordered %zu p50_ms %lf p99_ms %lf", &sent,
      &received, &reordered, &p50, &p99) != 5) {
    o.trouble = "road_probe ping: " + ping.out() + ping.err();
  }
  o.got.sent = sent;
  o.got.arrived = received;
  o.got.lost = sent - std::min(sent, received);
  o.got.out_of_order = reordered;
  if (p50 >= 0) {
    o.got.p50_ms = p50;
    o.got.p99_ms = p99;
  }
  return o;
}

}  // namespace core_road
