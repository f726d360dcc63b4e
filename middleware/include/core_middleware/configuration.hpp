// What a participant takes from its process's environment, as a ROS 2 Humble process over Fast DDS
// 2.9 takes it: Fast DDS XML profiles, discovery servers, localhost only.
#ifndef CORE_MIDDLEWARE__CONFIGURATION_HPP_
#define CORE_MIDDLEWARE__CONFIGURATION_HPP_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace core_middleware
{

struct participant_options;

// A setting that Fast DDS or ROS 2 would not take: a profile that does not parse, a server list
// that is not one. The text is the reason, as Fast DDS gives it where it gives one.
class configuration_error : public std::invalid_argument
{
public:
  using std::invalid_argument::invalid_argument;
};

struct middleware_environment
{
  // In the order Fast DDS 2.9 loads them: FASTRTPS_DEFAULT_PROFILES_FILE, then
  // DEFAULT_FASTRTPS_PROFILES.xml when the working directory has one (unless
  // SKIP_DEFAULT_XML_FILE=1).
  std::vector<std::string> profile_files;
  // RMW_FASTRTPS_USE_QOS_FROM_XML=1: the profiles' history memory policy and data sharing stay
  // instead of ours, as rmw_fastrtps leaves them.
  bool qos_from_xml = false;
  // ROS_DISCOVERY_SERVER: "address[:port]" entries separated by ';', the position being the
  // server id; empty: simple discovery.
  std::string discovery_servers;
  // ROS_SUPER_CLIENT: every participant learns the whole graph from the servers.
  bool super_client = false;
  // ROS_LOCALHOST_ONLY=1: loopback even when the network is asked for.
  bool localhost_only = false;
};

// Throws configuration_error for a ROS_SUPER_CLIENT that is neither true nor false.
middleware_environment environment_from_process();

// One server of a ROS_DISCOVERY_SERVER list.
struct discovery_server
{
  uint32_t id;          // its position in the list
  std::string locator;  // "UDPv4:[127.0.0.1]:11811"
  bool loopback;        // reachable from a participant kept on 127.0.0.1
};

// The servers of a ROS_DISCOVERY_SERVER value, parsed by Fast DDS's own reader of it; empty
// entries keep their id unused. Throws configuration_error with Fast DDS's reason.
std::vector<discovery_server> parse_discovery_servers(const std::string & value);

// Checks what a participant of these options would be made of, loading its profiles into Fast
// DDS, and returns the lines a command shows about it (loopback kept despite the network, or
// profiles ignored in loopback). Throws configuration_error, before anything is sent, for a
// profile that does not parse or servers that cannot be used.
std::vector<std::string> configuration_notes(const participant_options & options);

// How a participant's writers and readers take their QoS from the profiles.
struct endpoint_profiles
{
  // The participant uses the profiles: endpoints start from the profile named after their topic,
  // else the default one, and the ROS QoS (reliability, durability, history) go over it.
  bool apply = false;
  bool qos_from_xml = false;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__CONFIGURATION_HPP_
