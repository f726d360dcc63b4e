// A Fast DDS domain participant set up as a ROS 2 Humble process sets up its own, kept on this
// machine unless asked otherwise, and what it learns from discovery.
#ifndef CORE_MIDDLEWARE__PARTICIPANT_HPP_
#define CORE_MIDDLEWARE__PARTICIPANT_HPP_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_middleware/configuration.hpp"
#include "fastdds/dds/domain/DomainParticipant.hpp"
#include "fastdds/dds/domain/DomainParticipantListener.hpp"
#include "fastdds/dds/topic/Topic.hpp"
#include "fastdds/dds/topic/TopicDataType.hpp"

namespace core_middleware
{

class NodeGraph;

// How many participants on this machine a loopback participant looks for without multicast: each
// is announced to at the metatraffic port of its place.
constexpr uint32_t loopback_peer_participants = 120;

// Room for an RTPS header, a DATA_FRAG header and some payload; UDP's own limit.
constexpr uint32_t smallest_datagram_size = 512;
constexpr uint32_t largest_datagram_size = 65500;

struct participant_options
{
  uint32_t domain_id = 0;
  // false: one UDPv4 transport on 127.0.0.1, no multicast, initial peers on the loopback
  // metatraffic ports; true: Fast DDS's default transports and multicast discovery.
  bool network = false;
  // With network: the largest UDP datagram. One that fits a link's frame is never cut into IP
  // fragments, so a lost frame costs one RTPS fragment, which the writer repairs, instead of the
  // whole datagram. Loopback datagrams stay at 64 KiB.
  uint32_t datagram_size = 1472;
  std::string name = "core_topic";
  // The ROS node this participant announces on ros_discovery_info; empty: none.
  std::string node_name;
  // Whether it reads the others' announcements: a reliable match with every participant of the
  // domain, which only what shows nodes needs.
  bool read_nodes = false;
  // Set by the commands that look at the whole graph: with discovery servers, a super client,
  // which learns of every endpoint the servers know and not only of those matching its own.
  bool watches_graph = false;
  // Profiles, discovery servers and localhost only; nullopt: the process's environment.
  std::optional<middleware_environment> environment;
};

// The options with watches_graph set, for the commands that show the graph.
inline participant_options watching_graph(participant_options options)
{
  options.watches_graph = true;
  return options;
}

// The domain from ROS_DOMAIN_ID (0 when unset or empty); nullopt when it is not a domain id.
std::optional<uint32_t> domain_from_environment();

// The DDS topic of the ROS topic name "/<name>" ("rt/<name>"), the ROS name of a DDS topic
// ("" when it is not a ROS topic), and the ROS type name of a DDS type name
// ("core::msg::dds_::RobotReport_" gives "core/msg/RobotReport", "" when it is not one).
std::string dds_topic_name(const std::string & ros_topic);
std::string ros_topic_name(const std::string & dds_topic);
std::string ros_type_name(const std::string & dds_type);

// A ROS topic name is absolute, made of '/'-separated tokens of letters, digits and '_' that
// do not start with a digit; relative names are taken as absolute.
std::optional<std::string> normalize_topic_name(const std::string & name);

struct endpoint_qos
{
  bool reliable = true;
  bool transient_local = false;
  uint32_t depth = 10;
};

// A writer or reader that discovery reports.
struct discovered_endpoint
{
  std::string guid;
  std::string topic;  // DDS topic name
  std::string type;   // DDS type name
  endpoint_qos qos;
  bool is_writer;
};

// Where a participant can be reached, as it announces itself.
struct discovered_participant
{
  std::string guid;
  std::vector<std::string> locators;  // "UDPv4:[127.0.0.1]:7410", "SHM:[...]"
  std::vector<std::string> multicast_locators;
};

class Participant : private eprosima::fastdds::dds::DomainParticipantListener
{
public:
  // Throws std::runtime_error when Fast DDS cannot create it.
  explicit Participant(const participant_options & options);
  ~Participant() override;
  Participant(const Participant &) = delete;
  Participant & operator=(const Participant &) = delete;

  eprosima::fastdds::dds::DomainParticipant & get() { return *participant_; }
  const endpoint_profiles & profiles() const { return profiles_; }

  // The topic of this name in this participant, created on first use with the data type, which
  // the participant takes; throws std::runtime_error when the topic has another type, or the
  // type's name is already registered for a data type that reads other memory.
  eprosima::fastdds::dds::Topic & topic(
    const std::string & dds_topic, eprosima::fastdds::dds::TopicDataType * type);

  std::vector<discovered_endpoint> discovered_endpoints() const;
  // The writers and readers of one DDS topic.
  std::vector<discovered_endpoint> endpoints_on(const std::string & dds_topic) const;
  std::vector<discovered_participant> discovered_participants() const;

  // Waits until discovery has settled: nothing joined or left for a quiet period, and every
  // participant found has announced endpoints or had the time to. False when the deadline or
  // the stop flag came first.
  bool wait_until_settled(
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool> * stop) const;

  // The node this participant announces, with its endpoints, and the nodes of the others.
  NodeGraph & graph() { return *graph_; }
  const NodeGraph & graph() const { return *graph_; }

private:
  void on_publisher_discovery(
    eprosima::fastdds::dds::DomainParticipant *,
    eprosima::fastrtps::rtps::WriterDiscoveryInfo && info) override;
  void on_subscriber_discovery(
    eprosima::fastdds::dds::DomainParticipant *,
    eprosima::fastrtps::rtps::ReaderDiscoveryInfo && info) override;
  template <class ProxyData>
  void remember(const ProxyData & data, bool removed, bool is_writer);

  void on_participant_discovery(
    eprosima::fastdds::dds::DomainParticipant *,
    eprosima::fastrtps::rtps::ParticipantDiscoveryInfo && info) override;

  eprosima::fastdds::dds::DomainParticipant * participant_ = nullptr;
  endpoint_profiles profiles_;
  std::map<std::string, eprosima::fastdds::dds::TopicDataType *> types_;
  std::map<std::string, eprosima::fastdds::dds::Topic *> topics_;
  std::mutex topics_mutex_;
  mutable std::mutex discovery_mutex_;
  std::map<std::string, discovered_endpoint> endpoints_;
  std::map<std::string, discovered_participant> participants_;
  // By GUID prefix: when each participant was found, and whether any endpoint of it was.
  struct participant_progress
  {
    std::chrono::steady_clock::time_point found;
    bool has_endpoints = false;
  };
  std::map<std::string, participant_progress> progress_;
  std::string own_prefix_;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_change_ = created_;
  std::unique_ptr<NodeGraph> graph_;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__PARTICIPANT_HPP_
