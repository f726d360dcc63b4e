// call and serve, and the services that discovery finds.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cli.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/graph_names.hpp"
#include "core_middleware/service.hpp"

namespace core_topic
{

namespace
{

using std::chrono::steady_clock;
namespace mw = core_middleware;

// How long serve waits for its last replies to be acknowledged before it exits.
constexpr auto reply_acknowledgment_wait = std::chrono::seconds(5);

struct call_args
{
  std::string service;
  std::string type;
  std::optional<std::string> values;
  std::optional<std::string> file;
  double timeout = 10.0;
  domain_options domain;
};

struct serve_args
{
  std::string service;
  std::string type;
  std::optional<std::string> reply;
  std::optional<std::string> reply_file;
  std::optional<size_t> count;
  domain_options domain;
};

const served_service & served_service_named(const std::string & name)
{
  const served_service * service = find_served_service(name);
  if (service == nullptr) {
    throw usage_error("unknown service type '" + name + "' (served: core/srv/DynamicParam)");
  }
  return *service;
}

// Fields from inline YAML or a file, over the message's defaults.
void fill(
  const sided_type & type, const std::optional<std::string> & values,
  const std::optional<std::string> & file, const char * default_values, void * message)
{
  if (values && file) {
    throw usage_error("give the values inline or with a file, not both");
  }
  const std::string text = file ? read_file(*file) : values.value_or(default_values);
  core_introspection::from_yaml(type.fields, core_introspection::parse_values(text), message);
}

int call(const call_args & a)
{
  check_name_type_order(a.service, a.type, "service", "call SERVICE TYPE [VALUES]");
  const served_service & service = served_service_named(a.type);
  const std::string name = topic_named(a.service);
  const auto timeout = seconds(a.timeout, "--timeout");
  const auto sided = on_side(service, a.domain.chosen_side());
  mw::message request(sided.request->middleware.storage);
  fill(*sided.request, a.values, a.file, "", request.get());
  const auto options = a.domain.participant();

  mw::Participant participant(options);
  mw::ServiceClient client(participant, sided.middleware, name);
  const auto deadline = steady_clock::now() + timeout;
  if (!client.wait_for_server(deadline, &stop_requested)) {
    throw run_error(
      stop_requested ? "stopped before a server was found"
                     : "no server for " + name + " answered within " + seconds_text(a.timeout));
  }
  const auto sequence = client.send_request(request.get());
  if (!sequence) {
    throw run_error("cannot send the request to " + name);
  }
  mw::message response(sided.response->middleware.storage);
  if (!client.take_reply(*sequence, response.get(), deadline, &stop_requested)) {
    throw run_error(
      stop_requested ? "stopped before the reply arrived"
                     : "no reply from " + name + " within " + seconds_text(a.timeout));
  }
  write_out(core_introspection::to_yaml(sided.response->fields, response.get()));
  return 0;
}

int serve(const serve_args & a)
{
  check_name_type_order(a.service, a.type, "service", "serve SERVICE TYPE");
  const served_service & service = served_service_named(a.type);
  const std::string name = topic_named(a.service);
  if (a.count && *a.count == 0) {
    throw usage_error("--count must be at least 1");
  }
  const auto sided = on_side(service, a.domain.chosen_side());
  mw::message response(sided.response->middleware.storage);
  fill(*sided.response, a.reply, a.reply_file, "{success: true}", response.get());
  const auto options = a.domain.participant();

  mw::Participant participant(options);
  mw::ServiceServer server(participant, sided.middleware, name);
  if (stderr_is_terminal()) {
    std::fprintf(stderr, "core_topic: serving %s [%s]\n", name.c_str(), service.name);
  }
  mw::message request(sided.request->middleware.storage);
  size_t answered = 0;
  while (!stop_requested && (!a.count || answered < *a.count)) {
    mw::request_header header;
    if (!server.take_request(
          request.get(), header, steady_clock::time_point::max(), &stop_requested)) {
      continue;
    }
    write_out(core_introspection::to_yaml(sided.request->fields, request.get()) + "---\n");
    const auto outcome = server.send_reply(header, response.get(), &stop_requested);
    if (outcome == mw::reply_outcome::refused) {
      throw run_error("cannot send the reply on " + name);
    }
    answered += outcome == mw::reply_outcome::sent ? 1 : 0;
  }
  if (!server.wait_for_acknowledgments(reply_acknowledgment_wait) && answered > 0) {
    throw run_error("the last replies on " + name + " were not acknowledged");
  }
  return 0;
}

struct graph_args
{
  std::string service;  // of `type`
  std::string type;     // of `find`
  bool show_types = false;
  bool count_services = false;
  bool include_hidden = false;
  double spin_time = 2.0;
  domain_options domain;
};

// The services that the request and reply topics show once discovery has settled, at most for
// the spin time.
std::map<std::string, mw::discovered_service> discovered_services(const graph_args & a)
{
  const auto spin = seconds(a.spin_time, "--spin-time");
  mw::Participant participant(mw::watching_graph(a.domain.participant()));
  participant.wait_until_settled(steady_clock::now() + spin, &stop_requested);
  return mw::services_of(participant.discovered_endpoints(), a.include_hidden);
}

std::string joined(const std::set<std::string> & items)
{
  std::string text;
  for (const auto & item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

int service_list(const graph_args & a)
{
  const auto services = discovered_services(a);
  if (a.count_services) {
    write_out(std::to_string(services.size()) + "\n");
    return 0;
  }
  std::string text;
  for (const auto & [name, service] : services) {
    text += name + (a.show_types ? " [" + joined(service.types) + "]" : "") + "\n";
  }
  write_out(text);
  return 0;
}

// As ros2 service type: the first type; an unknown service exits with 1 and prints nothing.
int service_type(const graph_args & a)
{
  const std::string name = topic_named(a.service);
  const auto services = discovered_services(a);
  const auto found = services.find(name);
  if (found == services.end()) {
    return 1;
  }
  write_out(*found->second.types.begin() + "\n");
  return 0;
}

// As ros2 service find, with the short forms of the served service; any other by its full name.
int service_find(const graph_args & a)
{
  const served_service * served = find_served_service(a.type);
  const std::string type = served != nullptr ? served->name : a.type;
  size_t count = 0;
  std::string text;
  for (const auto & [name, service] : discovered_services(a)) {
    if (service.types.count(type) != 0) {
      ++count;
      text += name + "\n";
    }
  }
  write_out(a.count_services ? std::to_string(count) + "\n" : text);
  return 0;
}

CLI::App * graph_command(
  CLI::App & group, const char * name, const char * help, const std::shared_ptr<graph_args> & state)
{
  auto * command = group.add_subcommand(name, help);
  command->add_option("--spin-time", state->spin_time, "seconds to let discovery run")
    ->capture_default_str();
  state->domain.add_to(*command, false);
  command->get_option("--side")->group("");  // carries no message of its own
  return command;
}

void add_service_group(CLI::App & app, std::function<int()> & run)
{
  auto * group = app.add_subcommand("service", "list the services that discovery finds");
  group->require_subcommand(1);

  auto list_state = std::make_shared<graph_args>();
  auto * list = graph_command(*group, "list", "list the services found", list_state);
  list->add_flag("-t,--show-types", list_state->show_types, "additionally show the service type");
  list->add_flag(
    "-c,--count-services,--count", list_state->count_services,
    "only display the number of services discovered");
  list->add_flag(
    "-a,--all,--include-hidden-services", list_state->include_hidden,
    "consider hidden services as well");
  list->callback(
    [&run, list_state]() { run = [list_state]() { return service_list(*list_state); }; });

  auto type_state = std::make_shared<graph_args>();
  auto * type = graph_command(*group, "type", "print a service's type", type_state);
  type->add_option("service", type_state->service, "service name, e.g. /dynamic_param")->required();
  type->add_flag(
    "--include-hidden-services", type_state->include_hidden, "consider hidden services as well");
  type->callback(
    [&run, type_state]() { run = [type_state]() { return service_type(*type_state); }; });

  auto find_state = std::make_shared<graph_args>();
  auto * find = graph_command(*group, "find", "list the services of a given type", find_state);
  find->add_option("type", find_state->type, "service type, e.g. core/srv/DynamicParam")
    ->required();
  find->add_flag(
    "-c,--count-services", find_state->count_services, "only display the number of services found");
  find->add_flag(
    "--include-hidden-services", find_state->include_hidden, "consider hidden services as well");
  find->callback(
    [&run, find_state]() { run = [find_state]() { return service_find(*find_state); }; });
}

}  // namespace

void add_service_commands(CLI::App & app, std::function<int()> & run)
{
  auto call_state = std::make_shared<call_args>();
  auto * call_command = app.add_subcommand("call", "call a service and print its reply as YAML");
  call_command->add_option("service", call_state->service, "service name, e.g. /dynamic_param")
    ->required();
  call_command->add_option("type", call_state->type, "service type, e.g. core/srv/DynamicParam")
    ->required();
  call_command->add_option(
    "values", call_state->values, "request fields as a YAML mapping, e.g. \"{int_1: 3}\"");
  call_command->add_option("--file", call_state->file, "read the request fields from a YAML file");
  call_command
    ->add_option("--timeout", call_state->timeout, "seconds to wait for a server and its reply")
    ->capture_default_str();
  call_state->domain.add_to(*call_command, false);
  call_command->callback(
    [&run, call_state]() { run = [call_state]() { return call(*call_state); }; });

  auto serve_state = std::make_shared<serve_args>();
  auto * serve_command =
    app.add_subcommand("serve", "answer a service's requests, printing each as YAML");
  serve_command->add_option("service", serve_state->service, "service name, e.g. /dynamic_param")
    ->required();
  serve_command->add_option("type", serve_state->type, "service type, e.g. core/srv/DynamicParam")
    ->required();
  auto * reply = serve_command->add_option(
    "--reply", serve_state->reply, "response fields as a YAML mapping (default {success: true})");
  serve_command
    ->add_option(
      "--reply-file", serve_state->reply_file, "read the response fields from a YAML file")
    ->excludes(reply);
  serve_command->add_option("--count", serve_state->count, "stop after this many requests");
  serve_state->domain.add_to(*serve_command, false);
  serve_command->callback(
    [&run, serve_state]() { run = [serve_state]() { return serve(*serve_state); }; });

  add_service_group(app, run);
}

}  // namespace core_topic
