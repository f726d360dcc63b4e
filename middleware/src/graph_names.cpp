#include "core_middleware/graph_names.hpp"

#include <string>

namespace core_middleware
{

namespace
{

bool has_suffix(const std::string & text, const std::string & suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text between a prefix and a suffix, "" unless both are there with something between.
std::string between(
  const std::string & text, const std::string & prefix, const std::string & suffix)
{
  if (
    text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
    !has_suffix(text, suffix)) {
    return "";
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

std::string shown_type(const std::string & dds_type)
{
  const std::string ros = ros_type_name(dds_type);
  return ros.empty() ? dds_type : ros;
}

}  // namespace

std::string ros_service_name(const std::string & dds_topic)
{
  std::string name = between(dds_topic, "rq/", "Request");
  if (name.empty()) {
    name = between(dds_topic, "rr/", "Reply");
  }
  return name.empty() ? "" : "/" + name;
}

std::string ros_service_type_name(const std::string & dds_type)
{
  const std::string ros = ros_type_name(dds_type);
  if (ros.find("/srv/") == std::string::npos) {
    return "";
  }
  for (const std::string suffix : {"_Request", "_Response"}) {
    if (has_suffix(ros, suffix)) {
      const std::string service = ros.substr(0, ros.size() - suffix.size());
      return service.back() == '/' ? "" : service;
    }
  }
  return "";
}

bool is_hidden_name(const std::string & ros_name)
{
  for (size_t at = ros_name.find('/'); at != std::string::npos; at = ros_name.find('/', at + 1)) {
    if (at + 1 < ros_name.size() && ros_name[at + 1] == '_') {
      return true;
    }
  }
  return !ros_name.empty() && ros_name[0] == '_';
}

names_and_types topic_names_and_types(
  const std::vector<discovered_endpoint> & endpoints, bool include_hidden)
{
  names_and_types topics;
  for (const auto & endpoint : endpoints) {
    const std::string name = ros_topic_name(endpoint.topic);
    if (!name.empty() && (include_hidden || !is_hidden_name(name))) {
      topics[name].insert(shown_type(endpoint.type));
    }
  }
  return topics;
}

std::map<std::string, discovered_service> services_of(
  const std::vector<discovered_endpoint> & endpoints, bool include_hidden)
{
  std::map<std::string, discovered_service> services;
  for (const auto & endpoint : endpoints) {
    const std::string name = ros_service_name(endpoint.topic);
    const std::string type = ros_service_type_name(endpoint.type);
    if (name.empty() || type.empty() || (!include_hidden && is_hidden_name(name))) {
      continue;
    }
    auto & service = services[name];
    service.types.insert(type);
    const bool request = endpoint.topic.compare(0, 3, "rq/") == 0;
    service.servers += request && !endpoint.is_writer ? 1 : 0;
    service.clients += request && endpoint.is_writer ? 1 : 0;
  }
  return services;
}

}  // namespace core_middleware
