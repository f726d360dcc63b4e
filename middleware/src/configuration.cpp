#include "core_middleware/configuration.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "configured_participant.hpp"
#include "core_middleware/participant.hpp"
#include "fastdds/dds/domain/DomainParticipantFactory.hpp"
#include "fastdds/dds/log/Log.hpp"
#include "fastdds/dds/log/StdoutErrConsumer.hpp"
#include "fastdds/rtps/attributes/ServerAttributes.h"
#include "fastdds/rtps/transport/UDPv4TransportDescriptor.h"
#include "fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h"
#include "fastrtps/utils/IPLocator.h"

namespace core_middleware
{

namespace
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using eprosima::fastdds::rtps::TransportDescriptorInterface;

// The well-known ports of RTPS: PB + DG * domain + d1 + PG * participant.
constexpr uint32_t port_base = 7400;
constexpr uint32_t domain_gain = 250;
constexpr uint32_t participant_gain = 2;
constexpr uint32_t metatraffic_unicast_offset = 10;
constexpr uint32_t user_unicast_offset = 11;
constexpr uint32_t max_port = 65535;
// Linux grants up to net.core.rmem_max of it.
constexpr uint32_t socket_buffer_size = 4 * 1024 * 1024;
constexpr const char * working_directory_profiles = "DEFAULT_FASTRTPS_PROFILES.xml";

std::string environment_value(const char * name)
{
  const char * value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Fast DDS's console consumer writes to standard output, which carries only data here.
void log_to_stderr()
{
  dds::Log::ClearConsumers();
  dds::Log::RegisterConsumer(std::make_unique<dds::StdoutErrConsumer>());
}

// Fast DDS tells why a profile or a server list was refused only in its log: while this lives,
// the log is collected instead of printed.
class captured_log
{
public:
  captured_log() : lines_(std::make_shared<collected>())
  {
    dds::Log::ClearConsumers();
    dds::Log::RegisterConsumer(std::make_unique<collector>(lines_));
  }
  ~captured_log()
  {
    dds::Log::Flush();
    log_to_stderr();
  }
  captured_log(const captured_log &) = delete;
  captured_log & operator=(const captured_log &) = delete;

  // The errors of one category, "; " between them.
  std::string errors(const std::string & category)
  {
    dds::Log::Flush();
    std::lock_guard<std::mutex> lock(lines_->mutex);
    std::string text;
    for (const auto & [from, message] : lines_->entries) {
      if (from == category) {
        text += (text.empty() ? "" : "; ") + message;
      }
    }
    return text;
  }

private:
  struct collected
  {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  struct collector : dds::LogConsumer
  {
    explicit collector(std::shared_ptr<collected> to) : to(std::move(to)) {}
    void Consume(const dds::Log::Entry & entry) override
    {
      if (entry.kind == dds::Log::Kind::Error) {
        std::lock_guard<std::mutex> lock(to->mutex);
        to->entries.emplace_back(entry.context.category, entry.message);
      }
    }
    std::shared_ptr<collected> to;
  };
  std::shared_ptr<collected> lines_;
};

// The log consumers and the profile manager are the process's own.
std::mutex & configuration_mutex()
{
  static std::mutex mutex;
  return mutex;
}

// Loads each file into Fast DDS (a file already loaded is not read again), then lets the factory
// load what it loads by itself, so that it finds them loaded; the default participant QoS is then
// the default participant profile's.
void load_profiles(const std::vector<std::string> & files, bool refuse)
{
  auto * factory = dds::DomainParticipantFactory::get_instance();
  captured_log log;
  for (const auto & file : files) {
    if (factory->load_XML_profiles_file(file) != ReturnCode_t::RETCODE_OK && refuse) {
      std::string reason = log.errors("XMLPARSER");
      throw configuration_error(
        "cannot use the Fast DDS profiles in " + file + ": " +
        (reason.empty() ? "Fast DDS refused the file" : reason));
    }
  }
  factory->load_profiles();
  factory->set_default_participant_qos(dds::PARTICIPANT_QOS_DEFAULT);
}

rtps::Locator_t udp_locator(uint32_t port, bool loopback)
{
  rtps::Locator_t locator;
  locator.kind = LOCATOR_KIND_UDPv4;
  if (loopback) {
    rtps::IPLocator::setIPv4(locator, 127, 0, 0, 1);
  } else {
    rtps::IPLocator::setIPv4(locator, 0, 0, 0, 0);
  }
  locator.port = port;
  return locator;
}

uint32_t domain_base(uint32_t domain_id) { return port_base + domain_gain * domain_id; }

// Unicast discovery at the ports of the domain's first participant: Fast DDS moves a taken port
// on by the participant gain, so every participant alive on this machine listens at the place of
// one of the first ones, whatever id its process gave it (ids only grow within a process). With
// unicast locators given and no multicast ones, discovery uses no multicast at all.
void unicast_discovery_locators(dds::DomainParticipantQos & qos, uint32_t domain_id, bool loopback)
{
  auto & builtin = qos.wire_protocol().builtin;
  builtin.metatrafficUnicastLocatorList.clear();
  builtin.metatrafficMulticastLocatorList.clear();
  builtin.metatrafficUnicastLocatorList.push_back(
    udp_locator(domain_base(domain_id) + metatraffic_unicast_offset, loopback));
  builtin.mutation_tries = loopback_peer_participants;
}

void keep_on_loopback(
  dds::DomainParticipantQos & qos, uint32_t domain_id, const std::shared_ptr<reception_gate> & gate)
{
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList.emplace_back("127.0.0.1");
  // Every peer answers a newcomer at once, and reception is held while it starts: the default
  // socket buffer (208 KiB) drops the answers past about ninety peers.
  udp->receiveBufferSize = socket_buffer_size;
  qos.transport().user_transports.push_back(std::make_shared<HeldReceptionDescriptor>(udp, gate));

  unicast_discovery_locators(qos, domain_id, true);
  qos.wire_protocol().default_unicast_locator_list.clear();
  qos.wire_protocol().default_multicast_locator_list.clear();
  qos.wire_protocol().default_unicast_locator_list.push_back(
    udp_locator(domain_base(domain_id) + user_unicast_offset, true));
  auto & builtin = qos.wire_protocol().builtin;
  builtin.initialPeersList.clear();
  for (uint32_t id = 0; id < loopback_peer_participants; ++id) {
    const uint32_t port =
      domain_base(domain_id) + metatraffic_unicast_offset + participant_gain * id;
    if (port > max_port) {
      break;
    }
    builtin.initialPeersList.push_back(udp_locator(port, true));
  }
}

// The profile's transports, each held until reception starts: its user transports as it gives
// them (whitelists, buffers and datagram sizes kept), and, when it keeps Fast DDS's builtin ones,
// shared memory and UDPv4 in their place with datagrams of the given size and the profile's
// socket buffer sizes where it sets them.
void use_profile_transports(
  dds::DomainParticipantQos & qos, uint32_t datagram_size,
  const std::shared_ptr<reception_gate> & gate)
{
  auto & transport = qos.transport();
  std::vector<std::shared_ptr<TransportDescriptorInterface>> held;
  if (transport.use_builtin_transports) {
    held.push_back(std::make_shared<HeldReceptionDescriptor>(
      std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>(), gate));
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->maxMessageSize = datagram_size;
    udp->receiveBufferSize = transport.listen_socket_buffer_size != 0
                               ? transport.listen_socket_buffer_size
                               : socket_buffer_size;
    udp->sendBufferSize = transport.send_socket_buffer_size != 0 ? transport.send_socket_buffer_size
                                                                 : socket_buffer_size;
    held.push_back(std::make_shared<HeldReceptionDescriptor>(udp, gate));
  }
  for (const auto & given : transport.user_transports) {
    held.push_back(std::make_shared<HeldReceptionDescriptor>(given, gate));
  }
  transport.use_builtin_transports = false;
  transport.user_transports = std::move(held);
}

rtps::RemoteServerList_t server_list(const std::string & value)
{
  rtps::RemoteServerList_t servers;
  captured_log log;
  if (!rtps::load_environment_server_info(value, servers)) {
    const std::string reason = log.errors("SERVER_CLIENT_DISCOVERY");
    throw configuration_error(
      "ROS_DISCOVERY_SERVER '" + value + "' is not a list of address[:port] separated by ';'" +
      (reason.empty() ? "" : ": " + reason));
  }
  return servers;
}

bool all_on_loopback(const rtps::RemoteServerAttributes & server)
{
  for (const auto & locator : server.metatrafficUnicastLocatorList) {
    if (locator.kind != LOCATOR_KIND_UDPv4 || locator.address[12] != 127) {
      return false;
    }
  }
  return true;
}

// Clients learn of the endpoints that match their own; a super client of every endpoint the
// servers know, which is what the graph commands show.
void use_discovery_servers(
  dds::DomainParticipantQos & qos, const rtps::RemoteServerList_t & servers, bool super_client,
  uint32_t domain_id, bool loopback)
{
  auto & builtin = qos.wire_protocol().builtin;
  auto & discovery = builtin.discovery_config;
  using rtps::DiscoveryProtocol_t;
  if (discovery.discoveryProtocol == DiscoveryProtocol_t::CLIENT && super_client) {
    // The profile's own servers; only the kind of client changes.
    discovery.discoveryProtocol = DiscoveryProtocol_t::SUPER_CLIENT;
    return;
  }
  if (discovery.discoveryProtocol != DiscoveryProtocol_t::SIMPLE || servers.empty()) {
    // A profile that chose its discovery keeps it, as Fast DDS keeps it over the variable.
    return;
  }
  discovery.discoveryProtocol =
    super_client ? DiscoveryProtocol_t::SUPER_CLIENT : DiscoveryProtocol_t::CLIENT;
  discovery.m_DiscoveryServers = servers;
  builtin.initialPeersList.clear();
  if (loopback || builtin.metatrafficUnicastLocatorList.empty()) {
    unicast_discovery_locators(qos, domain_id, loopback);
  }
  builtin.metatrafficMulticastLocatorList.clear();
}

struct resolved
{
  middleware_environment environment;
  bool network;
  rtps::RemoteServerList_t servers;
};

resolved resolve(const participant_options & options)
{
  resolved r{options.environment ? *options.environment : environment_from_process(), false, {}};
  r.network = options.network && !r.environment.localhost_only;
  r.servers = server_list(r.environment.discovery_servers);
  if (!r.network) {
    for (const auto & server : r.servers) {
      if (!all_on_loopback(server)) {
        throw configuration_error(
          "ROS_DISCOVERY_SERVER names a server off this machine's loopback, which loopback mode "
          "cannot reach: give --network");
      }
    }
  }
  return r;
}

std::string joined(const std::vector<std::string> & items)
{
  std::string text;
  for (const auto & item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

}  // namespace

middleware_environment environment_from_process()
{
  middleware_environment e;
  const std::string file = environment_value("FASTRTPS_DEFAULT_PROFILES_FILE");
  if (!file.empty()) {
    e.profile_files.push_back(file);
  }
  std::error_code error;
  if (
    environment_value("SKIP_DEFAULT_XML_FILE") != "1" &&
    std::filesystem::is_regular_file(working_directory_profiles, error)) {
    e.profile_files.push_back(working_directory_profiles);
  }
  e.qos_from_xml = environment_value("RMW_FASTRTPS_USE_QOS_FROM_XML") == "1";
  e.discovery_servers = environment_value("ROS_DISCOVERY_SERVER");
  const std::string super = environment_value("ROS_SUPER_CLIENT");
  if (super == "TRUE" || super == "true" || super == "True" || super == "1") {
    e.super_client = true;
  } else if (
    !super.empty() && super != "FALSE" && super != "false" && super != "False" && super != "0") {
    throw configuration_error("ROS_SUPER_CLIENT must be TRUE or FALSE, not '" + super + "'");
  }
  e.localhost_only = environment_value("ROS_LOCALHOST_ONLY") == "1";
  return e;
}

std::vector<discovery_server> parse_discovery_servers(const std::string & value)
{
  std::lock_guard<std::mutex> lock(configuration_mutex());
  std::vector<discovery_server> found;
  for (const auto & server : server_list(value)) {
    for (const auto & locator : server.metatrafficUnicastLocatorList) {
      std::ostringstream text;
      text << locator;
      // The id is the GUID prefix's third byte, as Fast DDS's default server prefixes give it.
      found.push_back(
        discovery_server{server.guidPrefix.value[2], text.str(), all_on_loopback(server)});
    }
  }
  return found;
}

std::vector<std::string> configuration_notes(const participant_options & options)
{
  std::lock_guard<std::mutex> lock(configuration_mutex());
  const resolved r = resolve(options);
  std::vector<std::string> notes;
  if (options.network && r.environment.localhost_only) {
    notes.push_back("ROS_LOCALHOST_ONLY=1: staying on loopback (127.0.0.1) despite --network");
  }
  if (r.network) {
    load_profiles(r.environment.profile_files, true);
  } else if (!r.environment.profile_files.empty()) {
    notes.push_back(
      "loopback mode ignores the Fast DDS profiles in " + joined(r.environment.profile_files) +
      " (they apply with --network)");
  }
  return notes;
}

participant_setup configured_participant(
  const participant_options & options, const std::shared_ptr<reception_gate> & gate)
{
  std::lock_guard<std::mutex> lock(configuration_mutex());
  const resolved r = resolve(options);
  participant_setup setup;
  // Fast DDS loads the profiles by itself when it makes the first participant; in loopback mode
  // that happens here, quietly, since they are not used.
  load_profiles(r.network ? r.environment.profile_files : std::vector<std::string>{}, r.network);
  if (r.network) {
    setup.qos = dds::DomainParticipantFactory::get_instance()->get_default_participant_qos();
    use_profile_transports(setup.qos, options.datagram_size, gate);
    setup.profiles = endpoint_profiles{true, r.environment.qos_from_xml};
  } else {
    setup.qos = dds::PARTICIPANT_QOS_DEFAULT;
    keep_on_loopback(setup.qos, options.domain_id, gate);
  }
  setup.qos.name(options.name);
  use_discovery_servers(
    setup.qos, r.servers, options.watches_graph || r.environment.super_client, options.domain_id,
    !r.network);
  return setup;
}

}  // namespace core_middleware
