// The ROS topics and services that discovered endpoints make up, named and typed as ros2 names
// and types them.
#ifndef CORE_MIDDLEWARE__GRAPH_NAMES_HPP_
#define CORE_MIDDLEWARE__GRAPH_NAMES_HPP_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_middleware/participant.hpp"

namespace core_middleware
{

// The ROS service of a request or reply topic ("rq/<name>Request", "rr/<name>Reply" give
// "/<name>"), "" for any other topic.
std::string ros_service_name(const std::string & dds_topic);
// The ROS service type of a request or response type ("core::srv::dds_::DynamicParam_Request_"
// and "..._Response_" give "core/srv/DynamicParam"), "" for any other type.
std::string ros_service_type_name(const std::string & dds_type);

// Hidden, as ROS 2 hides them from its tools unless asked: a name with a token that starts with
// an underscore ("/_private/x", "/robot/_state").
bool is_hidden_name(const std::string & ros_name);

// A topic's types: ROS names, or the DDS name of a type that is not a ROS one.
using names_and_types = std::map<std::string, std::set<std::string>>;
names_and_types topic_names_and_types(
  const std::vector<discovered_endpoint> & endpoints, bool include_hidden);

struct discovered_service
{
  std::set<std::string> types;
  size_t servers = 0;  // request readers: one per server
  size_t clients = 0;  // request writers: one per client
};

// By ROS name; a service shows as soon as a server or a client of it is discovered.
std::map<std::string, discovered_service> services_of(
  const std::vector<discovered_endpoint> & endpoints, bool include_hidden);

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__GRAPH_NAMES_HPP_
