// core_topic: the core messages and service over Fast DDS, without a ROS 2 install.
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "cli.hpp"
#include "core_introspection/yaml.hpp"

int main(int argc, char ** argv)
{
  CLI::App app{
    "Echo, publish, record and play the core messages, call and serve the core service, and see "
    "what topics there are, over Fast DDS as a ROS 2 Humble node does."};
  app.require_subcommand(1);
  std::function<int()> run;
  core_topic::add_interface_commands(app, run);
  core_topic::add_echo_command(app, run);
  core_topic::add_pub_command(app, run);
  core_topic::add_service_commands(app, run);
  core_topic::add_graph_commands(app, run);
  core_topic::add_bag_commands(app, run);
  core_topic::add_bridge_command(app, run);

  if (argc > 1 && argv[1][0] != '-') {
    const auto known = app.get_subcommands([&](CLI::App * c) { return c->get_name() == argv[1]; });
    if (known.empty()) {
      std::fprintf(
        stderr, "core_topic: unknown command '%s' (core_topic --help lists them)\n", argv[1]);
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success & e) {
    return app.exit(e);
  } catch (const CLI::ParseError & e) {
    app.exit(e);
    return 2;
  }

  core_topic::install_stop_handlers();
  try {
    return run();
  } catch (const core_topic::usage_error & e) {
    std::fprintf(stderr, "core_topic: %s\n", e.what());
    return 2;
  } catch (const core_introspection::yaml_error & e) {
    std::fprintf(stderr, "core_topic: %s\n", e.what());
    return 2;
  } catch (const std::exception & e) {
    std::fprintf(stderr, "core_topic: %s\n", e.what());
    return 1;
  }
}
