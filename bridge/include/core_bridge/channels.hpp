// What the bridge offers, from what discovery finds: one channel per topic and type that someone
// publishes, the DynamicParam servers, and who publishes and subscribes what.
#ifndef CORE_BRIDGE__CHANNELS_HPP_
#define CORE_BRIDGE__CHANNELS_HPP_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_bridge/protocol.hpp"
#include "core_middleware/participant.hpp"

namespace core_bridge
{

struct topic_channel
{
  channel advertised;
  std::string dds_topic;
  std::string dds_type;
  bool served = false;  // its type is in the served table: a schema, and payloads checked
};

// Channels are kept by topic and DDS type: a topic published with two types has two channels.
// Ids are never reused, so a client never mistakes a new channel for an old one.
class ChannelTable
{
public:
  // Only these ROS topics when the list is not empty.
  explicit ChannelTable(std::vector<std::string> only_topics = {});

  struct changes
  {
    std::vector<channel> added;
    std::vector<uint32_t> removed;
  };
  // Channels for the topics whose writers discovery knows now, and away with those whose last
  // writer left.
  changes update(const std::vector<core_middleware::discovered_endpoint> & endpoints);

  const topic_channel * find(uint32_t id) const;
  std::vector<channel> channels() const;

private:
  std::set<std::string> only_;
  uint32_t next_id_ = 1;
  std::map<std::pair<std::string, std::string>, topic_channel> by_topic_;  // DDS topic, type
};

struct service_server
{
  service_description advertised;
  std::string ros_name;                // "/dynamic_param"
  const char * served_name = nullptr;  // "core/srv/DynamicParam"
};

// Services of served types that a server offers: a reader of its request topic of the request
// type and a writer of its reply topic.
class ServiceTable
{
public:
  struct changes
  {
    std::vector<service_description> added;
    std::vector<uint32_t> removed;
  };
  changes update(const std::vector<core_middleware::discovered_endpoint> & endpoints);
  const service_server * find(uint32_t id) const;
  std::vector<service_description> services() const;

private:
  uint32_t next_id_ = 1;
  std::map<std::string, service_server> by_name_;  // ROS name
};

// Writers and readers of ROS topics by ROS name, and service servers by ROS service name; ids
// are endpoint GUIDs.
connection_graph graph_of(const std::vector<core_middleware::discovered_endpoint> & endpoints);

}  // namespace core_bridge

#endif  // CORE_BRIDGE__CHANNELS_HPP_
