// What is served: types.
#include <cstdio>
#include <functional>

#include "cli.hpp"

namespace core_topic
{

namespace
{

int types()
{
  for (const auto & type : served_types()) {
    std::printf("%s\n", type.name);
  }
  return 0;
}

}  // namespace

void add_interface_commands(CLI::App & app, std::function<int()> & run)
{
  auto * types_command = app.add_subcommand("types", "list the message types served");
  types_command->callback([&run]() { run = types; });
}

}  // namespace core_topic
