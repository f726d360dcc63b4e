// What the subcommands share: their refusals, the stop signal, and the options of every command
// that joins the DDS domain.
#ifndef CORE_TOPIC__CLI_HPP_
#define CORE_TOPIC__CLI_HPP_

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "CLI/CLI.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"

namespace core_topic
{

using core_types::find_served_service;
using core_types::find_served_type;
using core_types::find_served_type_by_dds_name;
using core_types::on_side;
using core_types::served_service;
using core_types::served_type;
using core_types::served_types;
using core_types::side;
using core_types::sided_service;
using core_types::sided_type;

// Bad input: a line on standard error and exit status 2, before anything is sent.
class usage_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// A command that ran and did not get what it was asked for: exit status 1.
class run_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Set by SIGINT and SIGTERM; long waits end when it is set.
extern std::atomic<bool> stop_requested;
void install_stop_handlers();

struct domain_options
{
  std::string side_name = "c";
  bool network = false;
  uint32_t datagram_size = core_middleware::participant_options{}.datagram_size;
  std::string qos_profile;  // a preset's short name; empty: not given
  std::string reliability;  // empty: not given
  std::string durability;
  std::optional<uint32_t> depth;

  void add_to(CLI::App & command, bool with_qos);
  side chosen_side() const;
  bool qos_given() const
  {
    return !qos_profile.empty() || !reliability.empty() || !durability.empty() || depth;
  }
  // The given policies over the given preset, or over the ROS 2 default; presets may differ
  // between writers and readers.
  core_middleware::endpoint_qos qos(bool writer) const;
  core_middleware::participant_options participant() const;
};

const served_type & served_type_named(const std::string & name);
// Refuses positional arguments given in the other order ("echo RobotReport /robot_report"): a
// type where the name should be and a ROS name where the type should be. `order` is the usage,
// e.g. "echo TOPIC [TYPE]"; `what` is "topic" or "service".
void check_name_type_order(
  const std::string & name, const std::string & type, const char * what, const char * order);
std::string topic_named(const std::string & name);
// The text of a file, refused with a usage_error when it cannot be read.
std::string read_file(const std::string & path);
// Seconds as given on the command line, refused unless positive and finite.
std::chrono::steady_clock::duration seconds(double value, const char * option);

// "core_topic: <line>" on standard error.
void say(const std::string & line);
// Data on standard output, flushed at once for the pipe that reads it.
void write_out(const std::string & text);
// "10 s", "0.5 s"
std::string seconds_text(double seconds);

// Status lines for a person at a terminal; scripts reading standard error get only refusals and
// warnings.
bool stderr_is_terminal();

void add_echo_command(CLI::App & app, std::function<int()> & run);
void add_pub_command(CLI::App & app, std::function<int()> & run);
void add_interface_commands(CLI::App & app, std::function<int()> & run);
void add_service_commands(CLI::App & app, std::function<int()> & run);
void add_graph_commands(CLI::App & app, std::function<int()> & run);
void add_bag_commands(CLI::App & app, std::function<int()> & run);
void add_bridge_command(CLI::App & app, std::function<int()> & run);

}  // namespace core_topic

#endif  // CORE_TOPIC__CLI_HPP_
