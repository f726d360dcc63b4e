#include "core_bridge/channels.hpp"

#include <algorithm>

#include "core_middleware/service.hpp"
#include "core_types/definitions.hpp"
#include "core_types/served_types.hpp"

namespace core_bridge
{

namespace mw = core_middleware;

namespace
{

bool starts_with(const std::string & text, const std::string & head)
{
  return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string & text, const std::string & tail)
{
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "/name" of "rq/nameRequest" (or "rr/nameReply"), empty for other topics.
std::string service_of(const std::string & dds_topic, const char * prefix, const char * suffix)
{
  if (!starts_with(dds_topic, prefix) || !ends_with(dds_topic, suffix)) {
    return {};
  }
  const size_t head = std::char_traits<char>::length(prefix);
  const size_t tail = std::char_traits<char>::length(suffix);
  if (dds_topic.size() <= head + tail) {
    return {};
  }
  return "/" + dds_topic.substr(head, dds_topic.size() - head - tail);
}

}  // namespace

ChannelTable::ChannelTable(std::vector<std::string> only_topics)
: only_(only_topics.begin(), only_topics.end())
{
}

ChannelTable::changes ChannelTable::update(const std::vector<mw::discovered_endpoint> & endpoints)
{
  std::set<std::pair<std::string, std::string>> published;
  for (const auto & e : endpoints) {
    if (!e.is_writer) {
      continue;
    }
    const std::string topic = mw::ros_topic_name(e.topic);
    if (topic.empty() || (!only_.empty() && only_.count(topic) == 0)) {
      continue;
    }
    published.emplace(e.topic, e.type);
  }
  changes out;
  for (auto it = by_topic_.begin(); it != by_topic_.end();) {
    if (published.count(it->first) == 0) {
      out.removed.push_back(it->second.advertised.id);
      it = by_topic_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto & key : published) {
    if (by_topic_.count(key) > 0) {
      continue;
    }
    topic_channel c;
    c.dds_topic = key.first;
    c.dds_type = key.second;
    const auto * served = core_types::find_served_type_by_dds_name(key.second);
    c.served = served != nullptr;
    c.advertised.id = next_id_++;
    c.advertised.topic = mw::ros_topic_name(key.first);
    c.advertised.encoding = "cdr";
    const std::string ros_type = mw::ros_type_name(key.second);
    c.advertised.schema_name = served ? served->name : (ros_type.empty() ? key.second : ros_type);
    c.advertised.schema_encoding = "ros2msg";
    if (served) {
      c.advertised.schema = core_types::ros2msg_schema(served->name);
    }
    out.added.push_back(c.advertised);
    by_topic_.emplace(key, std::move(c));
  }
  return out;
}

const topic_channel * ChannelTable::find(uint32_t id) const
{
  for (const auto & entry : by_topic_) {
    if (entry.second.advertised.id == id) {
      return &entry.second;
    }
  }
  return nullptr;
}

std::vector<channel> ChannelTable::channels() const
{
  std::vector<channel> all;
  for (const auto & entry : by_topic_) {
    all.push_back(entry.second.advertised);
  }
  std::sort(
    all.begin(), all.end(), [](const channel & a, const channel & b) { return a.id < b.id; });
  return all;
}

ServiceTable::changes ServiceTable::update(const std::vector<mw::discovered_endpoint> & endpoints)
{
  // A server reads requests and writes replies of its service's types.
  std::map<std::string, std::pair<bool, bool>> sides;  // ROS name: request reader, reply writer
  std::map<std::string, const core_types::served_service *> types;
  for (const auto & service : core_types::served_services()) {
    const auto * request = core_types::find_served_type(service.request);
    const auto * response = core_types::find_served_type(service.response);
    const std::string request_type = mw::dds_type_name(mw::callbacks_of(request->fastrtps_cpp()));
    const std::string reply_type = mw::dds_type_name(mw::callbacks_of(response->fastrtps_cpp()));
    for (const auto & e : endpoints) {
      if (e.type != (e.is_writer ? reply_type : request_type)) {
        continue;
      }
      const std::string name =
        e.is_writer ? service_of(e.topic, "rr/", "Reply") : service_of(e.topic, "rq/", "Request");
      if (name.empty()) {
        continue;
      }
      (e.is_writer ? sides[name].second : sides[name].first) = true;
      types[name] = &service;
    }
  }
  changes out;
  for (auto it = by_name_.begin(); it != by_name_.end();) {
    const auto found = sides.find(it->first);
    if (found == sides.end() || !found->second.first || !found->second.second) {
      out.removed.push_back(it->second.advertised.id);
      it = by_name_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto & [name, both] : sides) {
    if (!both.first || !both.second || by_name_.count(name) > 0) {
      continue;
    }
    const auto * type = types[name];
    service_server s;
    s.ros_name = name;
    s.served_name = type->name;
    s.advertised.id = next_id_++;
    s.advertised.name = name;
    s.advertised.type = type->name;
    s.advertised.request_schema_name = type->request;
    s.advertised.request_schema = core_types::ros2msg_schema(type->request);
    s.advertised.response_schema_name = type->response;
    s.advertised.response_schema = core_types::ros2msg_schema(type->response);
    out.added.push_back(s.advertised);
    by_name_.emplace(name, std::move(s));
  }
  return out;
}

const service_server * ServiceTable::find(uint32_t id) const
{
  for (const auto & entry : by_name_) {
    if (entry.second.advertised.id == id) {
      return &entry.second;
    }
  }
  return nullptr;
}

std::vector<service_description> ServiceTable::services() const
{
  std::vector<service_description> all;
  for (const auto & entry : by_name_) {
    all.push_back(entry.second.advertised);
  }
  return all;
}

connection_graph graph_of(const std::vector<mw::discovered_endpoint> & endpoints)
{
  connection_graph graph;
  for (const auto & e : endpoints) {
    const std::string topic = mw::ros_topic_name(e.topic);
    if (!topic.empty()) {
      (e.is_writer ? graph.published : graph.subscribed)[topic].push_back(e.guid);
      continue;
    }
    const std::string service = service_of(e.topic, "rq/", "Request");
    if (!service.empty() && !e.is_writer) {
      graph.services[service].push_back(e.guid);
    }
  }
  for (auto * view : {&graph.published, &graph.subscribed, &graph.services}) {
    for (auto & entry : *view) {
      std::sort(entry.second.begin(), entry.second.end());
    }
  }
  return graph;
}

}  // namespace core_bridge
