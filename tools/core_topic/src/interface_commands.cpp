// What there is: the served types, the interfaces carried, and the types of the topics that
// discovery finds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli.hpp"
#include "core_middleware/graph_names.hpp"
#include "core_types/interface_text.hpp"

namespace core_topic
{

namespace
{

namespace mw = core_middleware;

int types()
{
  std::string text;
  const auto is_part_of_a_service = [](const std::string & name) {
    for (const auto & service : core_types::served_services()) {
      if (name == service.request || name == service.response) {
        return true;
      }
    }
    return false;
  };
  for (const auto & type : served_types()) {
    text += is_part_of_a_service(type.name) ? "" : std::string(type.name) + "\n";
  }
  for (const auto & service : core_types::served_services()) {
    text += std::string(service.name) + "\n" + service.request + "\n" + service.response + "\n";
  }
  write_out(text);
  return 0;
}

struct show_args
{
  std::string type;
  bool all_comments = false;
  bool no_comments = false;
};

int interface_show(const show_args & a)
{
  std::string given = a.type;
  // As in ros2: "-" takes the type from a pipe, e.g. `core_topic type /x | ... show -`.
  if (given == "-") {
    if (isatty(STDIN_FILENO)) {
      throw usage_error("expected stdin pipe");
    }
    std::getline(std::cin, given);
    given = given.substr(0, given.find_last_not_of(" \t\r") + 1);
    given = given.substr(std::min(given.find_first_not_of(" \t"), given.size()));
    if (given.empty()) {
      throw usage_error("the passed value is empty");
    }
  }
  const std::string name = core_types::interface_named(given);
  if (name.empty()) {
    throw usage_error(
      "unknown interface '" + given + "' (core_topic interface list lists those known)");
  }
  const auto comments = a.all_comments  ? core_types::shown_comments::all
                        : a.no_comments ? core_types::shown_comments::none
                                        : core_types::shown_comments::top_level;
  write_out(core_types::interface_show(name, comments));
  return 0;
}

struct list_args
{
  bool only_msgs = false;
  bool only_srvs = false;
  bool only_actions = false;
};

int interface_list(const list_args & a)
{
  const auto names = core_types::carried_interfaces();
  const bool all = !a.only_msgs && !a.only_srvs && !a.only_actions;
  std::string text;
  const auto section = [&text](const char * heading, const std::vector<std::string> & items) {
    text += std::string(heading) + "\n";
    for (const auto & item : items) {
      text += "    " + item + "\n";
    }
  };
  if (all || a.only_msgs) {
    section("Messages:", names.messages);
  }
  if (all || a.only_srvs) {
    section("Services:", names.services);
  }
  if (all || a.only_actions) {
    section("Actions:", names.actions);
  }
  write_out(text);
  return 0;
}

struct topic_type_args
{
  std::string topic;  // of `type`
  std::string type;   // of `find`
  bool count_topics = false;
  bool include_hidden = false;
  double spin_time = 2.0;
  domain_options domain;
};

// The topics and their types once discovery has settled, at most for the spin time.
mw::names_and_types discovered_topics(const topic_type_args & a)
{
  const auto spin = seconds(a.spin_time, "--spin-time");
  mw::Participant participant(mw::watching_graph(a.domain.participant()));
  participant.wait_until_settled(std::chrono::steady_clock::now() + spin, &stop_requested);
  return mw::topic_names_and_types(participant.discovered_endpoints(), a.include_hidden);
}

// As ros2 topic type: each type on a line; an unknown topic exits with 1 and prints nothing.
int topic_type(const topic_type_args & a)
{
  const std::string topic = topic_named(a.topic);
  const auto topics = discovered_topics(a);
  const auto found = topics.find(topic);
  if (found == topics.end()) {
    return 1;
  }
  std::string text;
  for (const auto & type : found->second) {
    text += type + "\n";
  }
  write_out(text);
  return 0;
}

// As ros2 topic find, with the short forms of a served type; any other type by its full name.
int topic_find(const topic_type_args & a)
{
  const served_type * served = find_served_type(a.type);
  const std::string type = served != nullptr ? served->name : a.type;
  size_t count = 0;
  std::string text;
  for (const auto & [name, types] : discovered_topics(a)) {
    if (types.count(type) != 0) {
      ++count;
      text += name + "\n";
    }
  }
  write_out(a.count_topics ? std::to_string(count) + "\n" : text);
  return 0;
}

CLI::App * discovering(CLI::App * command, const std::shared_ptr<topic_type_args> & state)
{
  command->add_flag(
    "--include-hidden-topics", state->include_hidden, "consider hidden topics as well");
  command->add_option("--spin-time", state->spin_time, "seconds to let discovery run")
    ->capture_default_str();
  state->domain.add_to(*command, false);
  command->get_option("--side")->group("");  // carries no message of its own
  return command;
}

}  // namespace

void add_interface_commands(CLI::App & app, std::function<int()> & run)
{
  auto * types_command = app.add_subcommand("types", "list the message types and services served");
  types_command->callback([&run]() { run = types; });

  auto * interface = app.add_subcommand("interface", "show and list the interfaces known");
  interface->require_subcommand(1);
  auto show_state = std::make_shared<show_args>();
  auto * show = interface->add_subcommand(
    "show", "a message or service definition, nested types expanded and indented");
  show
    ->add_option(
      "type", show_state->type,
      "e.g. core/msg/RobotReport, core/RobotReport or RobotReport; - reads it from a pipe")
    ->required();
  auto * all = show->add_flag(
    "--all-comments", show_state->all_comments,
    "show all comments, including for nested interface definitions");
  show->add_flag("--no-comments", show_state->no_comments, "show no comments or whitespace")
    ->excludes(all);
  show->callback(
    [&run, show_state]() { run = [show_state]() { return interface_show(*show_state); }; });

  auto list_state = std::make_shared<list_args>();
  auto * list = interface->add_subcommand("list", "list the messages, services and actions known");
  list->add_flag("-m,--only-msgs", list_state->only_msgs, "print out only the message types");
  list->add_flag("-s,--only-srvs", list_state->only_srvs, "print out only the service types");
  list->add_flag("-a,--only-actions", list_state->only_actions, "print out only the action types");
  list->callback(
    [&run, list_state]() { run = [list_state]() { return interface_list(*list_state); }; });

  auto type_state = std::make_shared<topic_type_args>();
  auto * type_command = discovering(app.add_subcommand("type", "print a topic's type"), type_state);
  type_command->add_option("topic", type_state->topic, "topic name, e.g. /robot_report")
    ->required();
  type_command->callback(
    [&run, type_state]() { run = [type_state]() { return topic_type(*type_state); }; });

  auto find_state = std::make_shared<topic_type_args>();
  auto * find_command =
    discovering(app.add_subcommand("find", "list the topics of a given type"), find_state);
  find_command->add_option("type", find_state->type, "message type, e.g. core/msg/RobotReport")
    ->required();
  find_command->add_flag(
    "-c,--count-topics", find_state->count_topics, "only display the number of topics found");
  find_command->callback(
    [&run, find_state]() { run = [find_state]() { return topic_find(*find_state); }; });
}

}  // namespace core_topic
