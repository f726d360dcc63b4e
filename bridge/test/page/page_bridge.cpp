// page_bridge [--address A] [--port P] [--allow-publish] [--seconds S]: the bridge as
// `core_topic bridge` runs it, on loopback in the domain of ROS_DOMAIN_ID, serving the installed
// page, for at most S seconds. The browser test runs this package's own build of it: the command
// line's package is built after this one.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "CLI/CLI.hpp"
#include "core_bridge/bridge.hpp"
#include "core_middleware/participant.hpp"

namespace
{

std::atomic<bool> stop{false};

void request_stop(int) { stop.store(true); }

// Sets stop after the given time, or sooner; joined on every way out.
class deadline
{
public:
  explicit deadline(double seconds)
  : thread_([seconds]() {
      const auto end = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
      while (!stop && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      stop = true;
    })
  {
  }
  ~deadline()
  {
    stop = true;
    thread_.join();
  }

private:
  std::thread thread_;
};

}  // namespace

int main(int argc, char ** argv)
{
  core_bridge::bridge_options options;
  options.port = 0;
  double seconds = 120;
  CLI::App app("Serves the domain and the bridge's page for its browser test.");
  app.add_option("--address", options.address, "the address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "the port to listen on; 0: any free port")
    ->capture_default_str();
  app.add_flag("--allow-publish", options.allow_publish, "let clients publish and call services");
  app.add_option("--seconds", seconds, "how long to serve")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  try {
    options.participant.domain_id = core_middleware::domain_from_environment().value_or(0);
    options.participant.name = "page_bridge";
    options.web_root = core_bridge::installed_web_root();
    options.log = [](const std::string & line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    core_bridge::Bridge server(options);
    std::fprintf(stderr, "serving on ws://%s:%u\n", options.address.c_str(), server.port());
    const deadline until(seconds);
    server.run(stop);
    return 0;
  } catch (const std::exception & e) {
    std::fprintf(stderr, "page_bridge: %s\n", e.what());
    return 1;
  }
}
