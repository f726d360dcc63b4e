// road_faults [--only NAME]... [--strict] [--list] [--sweep]: runs the tool over faulty links (network
// namespaces on this machine, see core_road/network.hpp) and prints, for each case, what was
// sent, what arrived, lost, out of order, corrupt, the latency, and whether the case meets its
// target. Exit status 0 when every case ran (1 with --strict when a target is missed), 77 when
// namespaces cannot be made.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "core_road/cases.hpp"

namespace
{

using core_road::link_faults;
using core_road::outcome;
using core_road::stream_case;

struct row
{
  std::string name;
  std::string link;
  outcome result;
  std::string target;
  bool pass;
};

// One case of the report: its rows, each judged against its target.
struct report_case
{
  std::string name;
  std::string what;
  std::function<std::vector<row>(const core_road::programs &)> run;
};

bool all_in_order(const outcome & o)
{
  return o.got.arrived == o.got.sent && o.got.out_of_order == 0 && o.got.corrupt == 0;
}

stream_case stream(size_t count, double rate, bool reliable, link_faults faults)
{
  stream_case c;
  c.count = count;
  c.rate = rate;
  c.reliable = reliable;
  c.faults = faults;
  c.quiet_s = 10;
  return c;
}

std::vector<report_case> cases()
{
  const link_faults clean{};
  const link_faults loss20{20, 0, 0};
  const link_faults loss5{5, 0, 0};
  const link_faults delay{0, 50, 20};
  const link_faults delay_loss{20, 50, 20};
  return {
    {"probe", "UDP round trips of 64-byte datagrams through the fixture's faults",
     [=](const core_road::programs & p) {
       std::vector<row> rows;
       for (const auto & f : {clean, loss20, delay}) {
         auto net = core_road::faulty_network(2, f);
         const outcome o = core_road::round_trips(p, *net, 1000, 2, 64);
         // A round trip crosses the faulty link twice.
         const double back = static_cast<double>(o.got.arrived) / static_cast<double>(o.got.sent);
         const double expected = (1 - f.loss_percent / 100.0) * (1 - f.loss_percent / 100.0);
         // In order, a frame waits for the one before it: under load the delay leans to its upper
         // end.
         const double rtt = o.got.p50_ms.value_or(-1);
         const double low = 2.0 * (f.delay_ms - f.jitter_ms);
         const double high = 2.0 * (f.delay_ms + f.jitter_ms) + 5;
         const bool pass =
           back > expected - 0.06 && back < expected + 0.06 && rtt >= low && rtt <= high;
         char target[96];
         std::snprintf(
           target, sizeof(target), "%.0f %% back, round trip %.0f-%.0f ms", 100 * expected, low,
           high);
         rows.push_back({"probe", core_road::describe(f), o, target, pass});
       }
       return rows;
     }},
    {"clean", "numbered reports, reliable, 1,000 at 100 Hz over a clean link",
     [=](const core_road::programs & p) {
       const outcome o = core_road::numbered_to_echo(p, stream(1000, 100, true, clean));
       return std::vector<row>{{"numbered -> echo", "clean", o, "all, in order", all_in_order(o)}};
     }},
    {"best_effort",
     "numbered reports, best effort, 1,000 at 100 Hz, 20 % frame loss from the first report, "
     "and from the start",
     [=](const core_road::programs & p) {
       std::vector<row> rows;
       for (const bool after_discovery : {true, false}) {
         stream_case c = stream(1000, 100, false, loss20);
         c.loss_after_discovery = after_discovery;
         const outcome o = core_road::numbered_to_echo(p, c);
         // 80 % of 1,000, give or take 4 standard deviations.
         const double share = static_cast<double>(o.got.arrived) / static_cast<double>(o.got.sent);
         rows.push_back(
           {"numbered -> echo", after_discovery ? "20 % loss from 1st report" : "20 % loss", o,
            "~80 %, in order, none corrupt",
            share > 0.75 && share < 0.85 && o.got.out_of_order == 0 && o.got.corrupt == 0});
       }
       return rows;
     }},
    {"pub_times", "core_topic pub --times 1000 at 100 Hz, reliable, 20 % frame loss, echo reads",
     [=](const core_road::programs & p) {
       const outcome o = core_road::pub_times_to_echo(p, stream(1000, 100, true, loss20));
       return std::vector<row>{
         {"pub --times -> echo", "20 % loss", o, "1000/1000", o.got.arrived == 1000}};
     }},
    {"reliable", "numbered reports, reliable, 1,000 at 100 Hz, 20 % frame loss",
     [=](const core_road::programs & p) {
       const outcome o = core_road::numbered_to_echo(p, stream(1000, 100, true, loss20));
       return std::vector<row>{
         {"numbered -> echo", "20 % loss", o, "all, in order", all_in_order(o)}};
     }},
    {"record", "1,000 numbered reports recorded at 100 Hz under 20 % frame loss, then played",
     [=](const core_road::programs & p) {
       const auto r = core_road::record_and_play(p, stream(1000, 100, true, loss20));
       return std::vector<row>{
         {"record (bag order)", "20 % loss", r.bag, "all, in order by timestamp",
          all_in_order(r.bag)},
         {"play -> echo", "clean", r.playback, "what the bag holds, in order",
          all_in_order(r.playback)}};
     }},
    {"services", "50 runs of core_topic call to core_topic serve, 20 % frame loss",
     [=](const core_road::programs & p) {
       // A new process may need seconds to discover the server at this loss: a lost answer to
       // its announcement waits for the server's next one (every 3 s), and so on for each step.
       const outcome o = core_road::service_calls(p, 50, loss20, 30);
       return std::vector<row>{{"call -> serve", "20 % loss", o, "50 replies", o.got.lost == 0}};
     }},
    {"large",
     "one RobotReport of 1,000,000 floats (4 MB), reliable, over a clean link and 5 % "
     "frame loss",
     [=](const core_road::programs & p) {
       std::vector<row> rows;
       for (const auto & f : {clean, loss5}) {
         stream_case c = stream(1, 1, true, f);
         c.floats = 1000000;
         c.quiet_s = 25;
         const outcome o = core_road::numbered_to_echo(p, c);
         rows.push_back(
           {"4 MB -> echo", core_road::describe(f), o, "delivered within 20 s",
            o.got.arrived == 1 && o.got.corrupt == 0 && o.got.p50_ms.value_or(1e9) <= 20000});
       }
       return rows;
     }},
    {"delay", "numbered reports, reliable, 1,000 at 100 Hz, 50±20 ms each way",
     [=](const core_road::programs & p) {
       const outcome o = core_road::numbered_to_echo(p, stream(1000, 100, true, delay));
       return std::vector<row>{
         {"numbered -> echo", core_road::describe(delay), o, "all, in order", all_in_order(o)}};
     }},
    {"delay_loss", "numbered reports, reliable, 1,000 at 100 Hz, 50±20 ms and 20 % frame loss",
     [=](const core_road::programs & p) {
       const outcome o = core_road::numbered_to_echo(p, stream(1000, 100, true, delay_loss));
       return std::vector<row>{
         {"numbered -> echo", core_road::describe(delay_loss), o, "all, in order",
          all_in_order(o)}};
     }},
  };
}

std::string milliseconds(const std::optional<double> & value, bool meaningful)
{
  if (!value || !meaningful) {
    return "-";
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", *value);
  return text;
}

// The table's columns: their titles and widths, right-aligned when they hold numbers.
struct column
{
  const char * title;
  size_t width;
  bool number;
};
const column columns[] = {
  {"case", 20, false}, {"link", 26, false}, {"sent", 5, true},     {"arrived", 7, true},
  {"lost", 5, true},   {"order", 5, true},  {"corrupt", 7, true},  {"p50 ms", 8, true},
  {"p99 ms", 8, true}, {"s", 6, true},      {"target", 34, false}, {"verdict", 7, false},
};

// Widths in characters, not bytes: "±" is two bytes.
size_t characters(const std::string & text)
{
  return static_cast<size_t>(
    std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

void print_cells(const std::vector<std::string> & cells)
{
  std::string line = "|";
  for (size_t i = 0; i < cells.size(); ++i) {
    const size_t width = columns[i].width;
    const std::string pad(width > characters(cells[i]) ? width - characters(cells[i]) : 0, ' ');
    line += " " + (columns[i].number ? pad + cells[i] : cells[i] + pad) + " |";
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void print_header()
{
  std::vector<std::string> titles;
  std::vector<std::string> rules;
  for (const auto & c : columns) {
    titles.push_back(c.title);
    rules.push_back(std::string(c.width - 1, '-') + (c.number ? ":" : "-"));
  }
  print_cells(titles);
  print_cells(rules);
}

void print_row(const row & r)
{
  const auto & g = r.result.got;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.1f", r.result.seconds);
  print_cells(
    {r.name, r.link, std::to_string(g.sent), std::to_string(g.arrived), std::to_string(g.lost),
     r.result.numbered ? std::to_string(g.out_of_order) : "-", std::to_string(g.corrupt),
     milliseconds(g.p50_ms, r.result.timed), milliseconds(g.p99_ms, r.result.timed), seconds,
     r.target, r.pass ? "PASS" : "FAIL"});
}

}  // namespace

int main(int argc, char ** argv)
{
  std::vector<std::string> only;
  bool strict = false;
  bool list = false;
  bool sweep = false;
  CLI::App app("The tool over lossy and delayed links between network namespaces.");
  app.add_option("--only", only, "run only these cases");
  app.add_flag("--strict", strict, "exit 1 when a case misses its target");
  app.add_flag("--list", list, "list the cases");
  app.add_flag("--sweep", sweep, "only remove what interrupted runs left behind");
  CLI11_PARSE(app, argc, argv);
  if (sweep) {
    std::printf("removed %zu namespace(s)\n", core_road::network::sweep());
    return 0;
  }

  const core_road::programs programs{CORE_TOPIC_BINARY, ROAD_NUMBERED_BINARY, ROAD_PROBE_BINARY};
  const auto all = cases();
  if (list) {
    for (const auto & c : all) {
      std::printf("%-12s %s\n", c.name.c_str(), c.what.c_str());
    }
    return 0;
  }
  for (const auto & name : only) {
    if (std::none_of(all.begin(), all.end(), [&](const auto & c) { return c.name == name; })) {
      std::fprintf(stderr, "road_faults: no case %s (--list lists them)\n", name.c_str());
      return 2;
    }
  }
  try {
    core_road::network probe(1);
    probe.set_loss(0, 1);
    std::printf(
      "loss applied on %s; latency: arrival minus send time, wall clock\n\n",
      probe.loss_method().c_str());
  } catch (const core_road::unavailable & e) {
    std::fprintf(stderr, "road_faults: cannot make network namespaces: %s\n", e.what());
    return 77;
  }
  print_header();
  std::vector<std::pair<std::string, std::string>> troubles;
  size_t failed = 0;
  for (const auto & c : all) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) {
      continue;
    }
    std::vector<row> rows;
    try {
      rows = c.run(programs);
    } catch (const std::exception & e) {
      std::printf("| %s | could not run: %s |\n", c.name.c_str(), e.what());
      ++failed;
      continue;
    }
    for (const auto & r : rows) {
      print_row(r);
      failed += r.pass ? 0 : 1;
      if (!r.result.trouble.empty()) {
        troubles.emplace_back(c.name + " / " + r.name, r.result.trouble);
      }
    }
  }
  std::printf("\n%zu row(s) missed their target\n", failed);
  for (const auto & [name, text] : troubles) {
    // The first lines say enough; a long run repeats them.
    std::string shown = text.substr(0, 1500);
    std::printf(
      "\n%s:\n%s%s\n", name.c_str(), shown.c_str(), text.size() > shown.size() ? "..." : "");
  }
  return strict && failed > 0 ? 1 : 0;
}
