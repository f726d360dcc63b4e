#include "cli.hpp"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core_transport/qos_profiles.hpp"

namespace core_topic
{

std::atomic<bool> stop_requested{false};

namespace
{

void request_stop(int) { stop_requested.store(true); }

}  // namespace

void install_stop_handlers()
{
  struct sigaction action = {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void domain_options::add_to(CLI::App & command, bool with_qos)
{
  // A verb under a command group ("node list") is named with its group.
  const CLI::App * group = command.get_parent();
  const bool grouped = group != nullptr && group->get_parent() != nullptr;
  node_name = "core_topic_" + (grouped ? group->get_name() + "_" : std::string()) +
              command.get_name() + "_" + std::to_string(getpid());
  command
    .add_option("--side", side_name, "message form: c (the C structs) or cpp (the C++ classes)")
    ->check(CLI::IsMember({"c", "cpp"}))
    ->capture_default_str();
  command.add_flag(
    "--network", network,
    "use the machine's networks instead of loopback only: multicast discovery, or the servers "
    "of ROS_DISCOVERY_SERVER, and the Fast DDS XML profiles");
  command
    .add_option(
      "--datagram-size", datagram_size,
      "with --network, the largest UDP datagram in bytes: 1472 fits a 1500-byte Ethernet frame")
    ->check(
      CLI::Range(core_middleware::smallest_datagram_size, core_middleware::largest_datagram_size))
    ->capture_default_str();
  if (with_qos) {
    command
      .add_option(
        "--qos-profile", qos_profile,
        "a ROS 2 QoS preset, which the --qos-* options below override")
      ->check(CLI::IsMember(core_transport::preset_qos_profile_names()));
    command.add_option("--qos-reliability", reliability, "reliable or best_effort")
      ->check(CLI::IsMember({"reliable", "best_effort"}));
    command.add_option("--qos-durability", durability, "volatile or transient_local")
      ->check(CLI::IsMember({"volatile", "transient_local"}));
    command.add_option("--qos-depth", depth, "history depth (keep last N)")
      ->check(CLI::Range(1u, 100000u));
  }
}

side domain_options::chosen_side() const { return side_name == "cpp" ? side::cpp : side::c; }

core_middleware::endpoint_qos domain_options::qos(bool writer) const
{
  core_middleware::endpoint_qos qos = core_middleware::ros_default_qos;
  if (!qos_profile.empty()) {
    qos = core_transport::preset_qos_profile(qos_profile, writer).value();
  }
  if (!reliability.empty()) {
    qos.reliable = reliability == "reliable";
  }
  if (!durability.empty()) {
    qos.transient_local = durability == "transient_local";
  }
  if (depth) {
    qos.depth = *depth;
  }
  return qos;
}

core_middleware::participant_options domain_options::participant() const
{
  const auto domain = core_middleware::domain_from_environment();
  if (!domain) {
    throw usage_error("ROS_DOMAIN_ID must be a domain id from 0 to 232");
  }
  core_middleware::participant_options options;
  options.domain_id = *domain;
  options.network = network;
  options.datagram_size = datagram_size;
  options.node_name = node_name;
  // Profiles, discovery servers and ROS_LOCALHOST_ONLY are checked before anything is sent.
  try {
    options.environment = core_middleware::environment_from_process();
    for (const auto & note : core_middleware::configuration_notes(options)) {
      say(note);
    }
  } catch (const core_middleware::configuration_error & e) {
    throw usage_error(e.what());
  }
  return options;
}

const served_type & served_type_named(const std::string & name)
{
  const served_type * type = find_served_type(name);
  if (type == nullptr) {
    throw usage_error("unknown type '" + name + "' (core_topic types lists the served types)");
  }
  return *type;
}

namespace
{

bool looks_like_type(const std::string & text)
{
  return find_served_type(text) != nullptr || find_served_service(text) != nullptr ||
         text.find("/msg/") != std::string::npos || text.find("/srv/") != std::string::npos;
}

}  // namespace

void check_name_type_order(
  const std::string & name, const std::string & type, const char * what, const char * order)
{
  if (!type.empty() && type[0] == '/' && looks_like_type(name)) {
    throw usage_error("'" + type + "' is a " + what + ": the order is " + order);
  }
}

std::string topic_named(const std::string & name)
{
  const auto topic = core_middleware::normalize_topic_name(name);
  if (!topic) {
    throw usage_error("'" + name + "' is not a valid topic name");
  }
  return *topic;
}

std::string read_file(const std::string & path)
{
  // A directory opens as a stream that reads nothing, which would pass for an empty file.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw usage_error(path + " is a directory, not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw usage_error("cannot read " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    throw usage_error("cannot read " + path);
  }
  return text.str();
}

std::chrono::steady_clock::duration seconds(double value, const char * option)
{
  if (!(value > 0) || !std::isfinite(value) || value > 1e9) {
    throw usage_error(std::string(option) + " must be a positive number of seconds");
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(value));
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void say(const std::string & line)
{
  const std::string text = "core_topic: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void write_out(const std::string & text)
{
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string seconds_text(double seconds)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%g s", seconds);
  return text;
}

std::string hex_lines(const std::vector<uint8_t> & bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    out += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return out;
}

}  // namespace core_topic
