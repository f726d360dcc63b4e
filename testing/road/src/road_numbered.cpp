// road_numbered TOPIC [--count N] [--rate HZ] [--floats K] [--best-effort] [--depth D]
//   [--wait S] [--settle S] [--start-on-input]: publishes RobotReports numbered 1..N on the
// machine's networks and prints how many it wrote. With --start-on-input it prints "matched"
// once the subscriptions have settled and waits for a line on standard input before the first.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "CLI/CLI.hpp"
#include "core_road/typed.hpp"

namespace
{

std::atomic<bool> stop{false};

void request_stop(int) { stop.store(true); }

}  // namespace

int main(int argc, char ** argv)
{
  core_road::numbered_options o;
  bool best_effort = false;
  bool start_on_input = false;
  CLI::App app("Publishes numbered RobotReports, each stamped with its send time.");
  app.add_option("topic", o.topic, "topic name")->required();
  app.add_option("--count", o.count, "how many")->capture_default_str();
  app.add_option("--rate", o.rate, "per second")->capture_default_str();
  app.add_option("--floats", o.floats, "floats in dof_pos")->capture_default_str();
  app.add_flag("--best-effort", best_effort, "best effort instead of reliable");
  app.add_option("--depth", o.depth, "keep-last depth")->capture_default_str();
  app.add_option("--wait", o.wait_s, "seconds to wait for a subscription and for acknowledgments")
    ->capture_default_str();
  app.add_option("--settle", o.settle_s, "seconds to let further subscriptions match")
    ->capture_default_str();
  app.add_flag(
    "--start-on-input", start_on_input,
    "say \"matched\" once the subscriptions settled, then wait for a line on standard input");
  CLI11_PARSE(app, argc, argv);
  o.reliable = !best_effort;
  if (start_on_input) {
    // Lets the caller change the network between discovery and the first report.
    o.on_matched = [&o]() {
      std::printf("matched\n");
      std::fflush(stdout);
      pollfd in{STDIN_FILENO, POLLIN, 0};
      char line[64];
      if (::poll(&in, 1, static_cast<int>(o.wait_s * 1000)) > 0) {
        [[maybe_unused]] const ssize_t n = ::read(STDIN_FILENO, line, sizeof(line));
      }
    };
  }
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  try {
    const size_t written = core_road::publish_numbered(o, stop);
    std::printf("published %zu\n", written);
    return 0;
  } catch (const std::exception & e) {
    std::fprintf(stderr, "road_numbered: %s\n", e.what());
    return 1;
  }
}
