// bridge: what the domain carries, served to Foxglove over its WebSocket protocol and to the
// bridge's own page.
#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

#include "cli.hpp"
#include "core_bridge/bridge.hpp"
#include "core_bridge/origin.hpp"

namespace core_topic
{

namespace
{

struct bridge_args
{
  std::string address = "127.0.0.1";
  uint16_t port = 8765;
  std::vector<std::string> topics;
  bool allow_publish = false;
  std::vector<std::string> allow_origins;
  domain_options domain;
};

bool is_ip_address(const std::string & text)
{
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

int bridge(const bridge_args & a)
{
  if (!is_ip_address(a.address)) {
    throw usage_error(
      "--address: '" + a.address + "' is not an IP address (127.0.0.1, or 0.0.0.0 for all)");
  }
  core_bridge::bridge_options options;
  options.address = a.address;
  options.port = a.port;
  for (const auto & topic : a.topics) {
    options.topics.push_back(topic_named(topic));
  }
  options.allow_publish = a.allow_publish;
  for (const auto & origin : a.allow_origins) {
    try {
      options.allowed_origins.push_back(core_bridge::normalize_origin(origin));
    } catch (const std::invalid_argument & e) {
      throw usage_error(std::string("--allow-origin: ") + e.what());
    }
  }
  options.side = a.domain.chosen_side();
  options.participant = a.domain.participant();
  options.web_root = core_bridge::installed_web_root();
  options.log = [](const std::string & line) { say(line); };
  core_bridge::Bridge server(options);
  say(
    "serving on ws://" + a.address + ":" + std::to_string(server.port()) + " (the page: http://" +
    a.address + ":" + std::to_string(server.port()) + "/)" +
    (a.allow_publish ? ", clients may publish and call services" : ""));
  server.run(stop_requested);
  return 0;
}

}  // namespace

void add_bridge_command(CLI::App & app, std::function<int()> & run)
{
  auto state = std::make_shared<bridge_args>();
  auto * command = app.add_subcommand(
    "bridge", "serve the topics to Foxglove (ws://127.0.0.1:8765) and to a page of its own");
  command->add_option("--address", state->address, "the address to listen on")
    ->capture_default_str();
  command->add_option("--port", state->port, "the port to listen on; 0: any free port")
    ->capture_default_str();
  command->add_option("--topics", state->topics, "serve only these topics")->expected(1, -1);
  command->add_flag(
    "--allow-publish", state->allow_publish,
    "let clients publish on the domain and call its services");
  command
    ->add_option(
      "--allow-origin", state->allow_origins,
      "also accept WebSocket connections from pages of this origin, e.g. https://app.foxglove.dev")
    ->expected(1, -1);
  state->domain.add_to(*command, false);
  command->callback([&run, state]() { run = [state]() { return bridge(*state); }; });
}

}  // namespace core_topic
