#include "core_bridge/protocol.hpp"

#include <set>

#include "nlohmann/json.hpp"

namespace core_bridge
{

using nlohmann::json;

namespace
{

void put_u32(std::string & out, uint32_t value)
{
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

void put_u64(std::string & out, uint64_t value)
{
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

uint32_t get_u32(const std::string & in, size_t at)
{
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  }
  return value;
}

// Dumped with invalid UTF-8 replaced: a topic or type name from the domain must not make the
// message unsendable.
std::string text_of(const json & message)
{
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json & field(const json & message, const char * name)
{
  const auto found = message.find(name);
  if (found == message.end()) {
    throw protocol_error(std::string("missing field \"") + name + "\"");
  }
  return *found;
}

uint32_t id_field(const json & object, const char * name)
{
  const json & value = field(object, name);
  if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) {
    throw protocol_error(std::string("\"") + name + "\" is not an unsigned 32-bit integer");
  }
  return value.get<uint32_t>();
}

std::string string_field(const json & object, const char * name)
{
  const json & value = field(object, name);
  if (!value.is_string()) {
    throw protocol_error(std::string("\"") + name + "\" is not a string");
  }
  return value.get<std::string>();
}

const json & array_field(const json & object, const char * name)
{
  const json & value = field(object, name);
  if (!value.is_array()) {
    throw protocol_error(std::string("\"") + name + "\" is not an array");
  }
  return value;
}

std::vector<uint32_t> ids_field(const json & object, const char * name)
{
  std::vector<uint32_t> ids;
  for (const json & value : array_field(object, name)) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) {
      throw protocol_error(std::string("\"") + name + "\" holds an id that is not a u32");
    }
    ids.push_back(value.get<uint32_t>());
  }
  return ids;
}

json channel_json(const channel & c)
{
  json out{
    {"id", c.id},
    {"topic", c.topic},
    {"encoding", c.encoding},
    {"schemaName", c.schema_name},
    {"schema", c.schema}};
  if (!c.schema_encoding.empty()) {
    out["schemaEncoding"] = c.schema_encoding;
  }
  return out;
}

}  // namespace

std::string server_info(
  const std::string & name, const std::vector<std::string> & capabilities,
  const std::vector<std::string> & supported_encodings, const std::string & session_id)
{
  json message{
    {"op", "serverInfo"},
    {"name", name},
    {"capabilities", capabilities},
    {"sessionId", session_id}};
  if (!supported_encodings.empty()) {
    message["supportedEncodings"] = supported_encodings;
  }
  return text_of(message);
}

std::string status(status_level level, const std::string & message)
{
  return text_of({{"op", "status"}, {"level", static_cast<int>(level)}, {"message", message}});
}

std::string advertise(const std::vector<channel> & channels)
{
  json list = json::array();
  for (const auto & c : channels) {
    list.push_back(channel_json(c));
  }
  return text_of({{"op", "advertise"}, {"channels", list}});
}

std::string unadvertise(const std::vector<uint32_t> & channel_ids)
{
  return text_of({{"op", "unadvertise"}, {"channelIds", channel_ids}});
}

std::string advertise_services(const std::vector<service_description> & services)
{
  json list = json::array();
  for (const auto & s : services) {
    const auto half = [](const std::string & schema_name, const std::string & schema) {
      return json{
        {"encoding", "cdr"},
        {"schemaName", schema_name},
        {"schemaEncoding", "ros2msg"},
        {"schema", schema}};
    };
    list.push_back({
      {"id", s.id},
      {"name", s.name},
      {"type", s.type},
      {"request", half(s.request_schema_name, s.request_schema)},
      {"response", half(s.response_schema_name, s.response_schema)},
      // For clients older than the request and response descriptions.
      {"requestSchema", s.request_schema},
      {"responseSchema", s.response_schema},
    });
  }
  return text_of({{"op", "advertiseServices"}, {"services", list}});
}

std::string unadvertise_services(const std::vector<uint32_t> & service_ids)
{
  return text_of({{"op", "unadvertiseServices"}, {"serviceIds", service_ids}});
}

std::string service_call_failure(uint32_t service_id, uint32_t call_id, const std::string & why)
{
  return text_of(
    {{"op", "serviceCallFailure"},
     {"serviceId", service_id},
     {"callId", call_id},
     {"message", why}});
}

std::string connection_graph_update(
  const connection_graph & before, const connection_graph & now, bool even_unchanged)
{
  json published = json::array();
  json subscribed = json::array();
  json services = json::array();
  std::set<std::string> removed_topics;
  std::set<std::string> removed_services;
  const auto changed = [](
                         const std::map<std::string, std::vector<std::string>> & old_view,
                         const std::map<std::string, std::vector<std::string>> & new_view,
                         const char * ids_name, json & out) {
    for (const auto & [name, ids] : new_view) {
      const auto old = old_view.find(name);
      if (old == old_view.end() || old->second != ids) {
        out.push_back({{"name", name}, {ids_name, ids}});
      }
    }
  };
  changed(before.published, now.published, "publisherIds", published);
  changed(before.subscribed, now.subscribed, "subscriberIds", subscribed);
  changed(before.services, now.services, "providerIds", services);
  // A topic is gone when nobody publishes or subscribes it any more.
  const auto topic_known = [&](const std::string & topic) {
    return now.published.count(topic) > 0 || now.subscribed.count(topic) > 0;
  };
  for (const auto * view : {&before.published, &before.subscribed}) {
    for (const auto & entry : *view) {
      if (!topic_known(entry.first)) {
        removed_topics.insert(entry.first);
      }
    }
  }
  for (const auto & entry : before.services) {
    if (now.services.count(entry.first) == 0) {
      removed_services.insert(entry.first);
    }
  }
  // A topic that lost only its publishers (or only its subscribers) is told with an empty list.
  for (const auto & entry : before.published) {
    if (now.published.count(entry.first) == 0 && topic_known(entry.first)) {
      published.push_back({{"name", entry.first}, {"publisherIds", json::array()}});
    }
  }
  for (const auto & entry : before.subscribed) {
    if (now.subscribed.count(entry.first) == 0 && topic_known(entry.first)) {
      subscribed.push_back({{"name", entry.first}, {"subscriberIds", json::array()}});
    }
  }
  if (
    published.empty() && subscribed.empty() && services.empty() && removed_topics.empty() &&
    removed_services.empty() && !even_unchanged) {
    return {};
  }
  return text_of({
    {"op", "connectionGraphUpdate"},
    {"publishedTopics", published},
    {"subscribedTopics", subscribed},
    {"advertisedServices", services},
    {"removedTopics", removed_topics},
    {"removedServices", removed_services},
  });
}

std::string message_data(
  uint32_t subscription_id, uint64_t receive_time_ns, const std::string & data)
{
  std::string out;
  out.reserve(1 + 4 + 8 + data.size());
  out.push_back(static_cast<char>(server_opcode::message_data));
  put_u32(out, subscription_id);
  put_u64(out, receive_time_ns);
  out += data;
  return out;
}

std::string service_call_response(
  uint32_t service_id, uint32_t call_id, const std::string & encoding, const std::string & data)
{
  std::string out;
  out.reserve(1 + 12 + encoding.size() + data.size());
  out.push_back(static_cast<char>(server_opcode::service_call_response));
  put_u32(out, service_id);
  put_u32(out, call_id);
  put_u32(out, static_cast<uint32_t>(encoding.size()));
  out += encoding;
  out += data;
  return out;
}

client_text parse_client_text(const std::string & text)
{
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    throw protocol_error("not JSON");
  }
  if (!message.is_object()) {
    throw protocol_error("not a JSON object");
  }
  const std::string op = string_field(message, "op");
  if (op == "subscribe") {
    subscribe_request request;
    for (const json & s : array_field(message, "subscriptions")) {
      if (!s.is_object()) {
        throw protocol_error("a subscription is not an object");
      }
      request.subscriptions.emplace_back(id_field(s, "id"), id_field(s, "channelId"));
    }
    return request;
  }
  if (op == "unsubscribe") {
    return unsubscribe_request{ids_field(message, "subscriptionIds")};
  }
  if (op == "advertise") {
    client_advertise request;
    for (const json & c : array_field(message, "channels")) {
      if (!c.is_object()) {
        throw protocol_error("a channel is not an object");
      }
      request.channels.push_back(
        {id_field(c, "id"), string_field(c, "topic"), string_field(c, "encoding"),
         string_field(c, "schemaName")});
    }
    return request;
  }
  if (op == "unadvertise") {
    return client_unadvertise{ids_field(message, "channelIds")};
  }
  if (op == "subscribeConnectionGraph") {
    return subscribe_graph{};
  }
  if (op == "unsubscribeConnectionGraph") {
    return unsubscribe_graph{};
  }
  throw protocol_error("unknown op \"" + op + "\"");
}

client_binary parse_client_binary(const std::string & frame)
{
  if (frame.empty()) {
    throw protocol_error("empty binary frame");
  }
  const auto op = static_cast<uint8_t>(frame[0]);
  if (op == static_cast<uint8_t>(client_opcode::message_data)) {
    if (frame.size() < 5) {
      throw protocol_error("binary message frame shorter than its 5-byte header");
    }
    return client_message{get_u32(frame, 1), frame.substr(5)};
  }
  if (op == static_cast<uint8_t>(client_opcode::service_call_request)) {
    if (frame.size() < 13) {
      throw protocol_error("service call request shorter than its 13-byte header");
    }
    const uint32_t encoding_length = get_u32(frame, 9);
    if (frame.size() - 13 < encoding_length) {
      throw protocol_error("service call request shorter than its encoding name");
    }
    return service_call_request{
      get_u32(frame, 1), get_u32(frame, 5), frame.substr(13, encoding_length),
      frame.substr(13 + encoding_length)};
  }
  throw protocol_error("unknown binary opcode " + std::to_string(op));
}

}  // namespace core_bridge
