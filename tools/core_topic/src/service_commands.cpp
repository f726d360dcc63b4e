// call and serve.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli.hpp"
#include "core_introspection/yaml.hpp"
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
}

}  // namespace core_topic
