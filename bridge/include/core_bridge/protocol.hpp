// The messages of the Foxglove WebSocket protocol (subprotocol foxglove.websocket.v1) that the
// bridge sends and reads: JSON texts and binary frames, built and parsed without any socket.
#ifndef CORE_BRIDGE__PROTOCOL_HPP_
#define CORE_BRIDGE__PROTOCOL_HPP_

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace core_bridge
{

constexpr const char * subprotocol = "foxglove.websocket.v1";

// A client message the bridge cannot act on; its text goes back in a status message.
class protocol_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

enum class status_level { info = 0, warning = 1, error = 2 };

// Server to client, binary frames.
enum class server_opcode : uint8_t { message_data = 1, time = 2, service_call_response = 3 };
// Client to server, binary frames.
enum class client_opcode : uint8_t { message_data = 1, service_call_request = 2 };

struct channel
{
  uint32_t id = 0;
  std::string topic;
  std::string encoding;
  std::string schema_name;
  std::string schema;
  std::string schema_encoding;
};

struct service_description
{
  uint32_t id = 0;
  std::string name;
  std::string type;
  std::string request_schema_name;
  std::string request_schema;
  std::string response_schema_name;
  std::string response_schema;
};

// Who publishes and subscribes what, by endpoint id; a full view, not a change.
struct connection_graph
{
  std::map<std::string, std::vector<std::string>> published;   // topic: publisher ids
  std::map<std::string, std::vector<std::string>> subscribed;  // topic: subscriber ids
  std::map<std::string, std::vector<std::string>> services;    // service: provider ids
};

std::string server_info(
  const std::string & name, const std::vector<std::string> & capabilities,
  const std::vector<std::string> & supported_encodings, const std::string & session_id);
std::string status(status_level level, const std::string & message);
std::string advertise(const std::vector<channel> & channels);
std::string unadvertise(const std::vector<uint32_t> & channel_ids);
std::string advertise_services(const std::vector<service_description> & services);
std::string unadvertise_services(const std::vector<uint32_t> & service_ids);
std::string service_call_failure(uint32_t service_id, uint32_t call_id, const std::string & why);
// The update that takes a client from `before` to `now`: the topics and services whose ids
// changed with their whole lists, and those that are gone. Empty when nothing changed, unless
// `even_unchanged` (a first update for a client that just subscribed).
std::string connection_graph_update(
  const connection_graph & before, const connection_graph & now, bool even_unchanged = false);

// Opcode 1, subscription id (u32 LE), receive time (u64 LE, ns), the sample's bytes.
std::string message_data(
  uint32_t subscription_id, uint64_t receive_time_ns, const std::string & data);
// Opcode 3, service id, call id, encoding length (u32 LE each), encoding, payload.
std::string service_call_response(
  uint32_t service_id, uint32_t call_id, const std::string & encoding, const std::string & data);

// Client JSON messages.
struct subscribe_request
{
  std::vector<std::pair<uint32_t, uint32_t>> subscriptions;  // subscription id, channel id
};
struct unsubscribe_request
{
  std::vector<uint32_t> subscription_ids;
};
struct client_channel
{
  uint32_t id = 0;
  std::string topic;
  std::string encoding;
  std::string schema_name;
};
struct client_advertise
{
  std::vector<client_channel> channels;
};
struct client_unadvertise
{
  std::vector<uint32_t> channel_ids;
};
struct subscribe_graph
{};
struct unsubscribe_graph
{};
using client_text = std::variant<
  subscribe_request, unsubscribe_request, client_advertise, client_unadvertise, subscribe_graph,
  unsubscribe_graph>;

// Throws protocol_error for text that is not a JSON object, an unknown op, or missing fields.
client_text parse_client_text(const std::string & text);

// Client binary frames.
struct client_message
{
  uint32_t channel_id = 0;
  std::string data;
};
struct service_call_request
{
  uint32_t service_id = 0;
  uint32_t call_id = 0;
  std::string encoding;
  std::string data;
};
using client_binary = std::variant<client_message, service_call_request>;

// Throws protocol_error for a frame too short for its opcode or of an unknown opcode.
client_binary parse_client_binary(const std::string & frame);

}  // namespace core_bridge

#endif  // CORE_BRIDGE__PROTOCOL_HPP_
