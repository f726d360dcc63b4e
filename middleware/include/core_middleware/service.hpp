// Request and reply over Fast DDS as ROS 2 Humble's Fast DDS layer does them: the ROS service
// "/<name>" takes requests on "rq/<name>Request" and answers on "rr/<name>Reply", and a reply is
// tied to its request by the RTPS sample identity.
#ifndef CORE_MIDDLEWARE__SERVICE_HPP_
#define CORE_MIDDLEWARE__SERVICE_HPP_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core_middleware/endpoints.hpp"
#include "core_middleware/message_type.hpp"
#include "rosidl_runtime_c/service_type_support_struct.h"

namespace core_middleware
{

std::string request_topic_name(const std::string & ros_service);
std::string reply_topic_name(const std::string & ros_service);

// The request and response types of a service, from the service record of a Fast-CDR service
// handle and the storage of each message.
struct service_type
{
  message_type request;
  message_type response;
};

// The request and response handles of a service handle's record; throws std::invalid_argument
// for a handle without one.
std::pair<const rosidl_message_type_support_t *, const rosidl_message_type_support_t *>
service_messages_of(const rosidl_service_type_support_t * handle);

// A client and a server of one service may share a participant when their messages are of the
// same side: they share its data types.
class ServiceClient
{
public:
  ServiceClient(
    Participant & participant, const service_type & type, const std::string & ros_service,
    const endpoint_qos & qos = ros_default_qos);

  // Waits until a server's request reader and reply writer both matched this client.
  bool wait_for_server(steady_clock::time_point deadline, stop_flag stop);

  // Sends a request; its sequence number identifies the reply, nullopt when Fast DDS refused it.
  std::optional<int64_t> send_request(const void * request);

  // Waits for the reply to that request and reads it into `response`. Replies to other clients
  // are passed over; replies to this client's other requests are kept for their own wait.
  bool take_reply(
    int64_t sequence, void * response, steady_clock::time_point deadline, stop_flag stop);

  // wait_for_server, send_request and take_reply within one deadline.
  bool call(
    const void * request, void * response, steady_clock::time_point deadline, stop_flag stop);

private:
  bool claim(const std::vector<uint8_t> & bytes, void * response);

  service_type type_;
  Publication requests_;
  Subscription replies_;
  std::map<int64_t, std::vector<uint8_t>> early_replies_;
};

// Who asked: the identity that the reply must carry as its related identity.
struct request_header
{
  eprosima::fastrtps::rtps::SampleIdentity identity;
  // The client named the reader that takes its reply (identity.writer_guid() is that reader).
  bool names_reply_reader = false;
};

// A reply written before its client's reader matched the server's writer is never resent to it:
// how long a server waits for that match, once a request came.
constexpr auto reply_reader_wait = std::chrono::seconds(10);

enum class reply_outcome {
  sent,
  // The client's reply reader did not match within reply_reader_wait; a line says so.
  client_unreachable,
  refused,  // Fast DDS refused the write
};

class ServiceServer
{
public:
  ServiceServer(
    Participant & participant, const service_type & type, const std::string & ros_service,
    const endpoint_qos & qos = ros_default_qos);

  // Takes the next request; requests that cannot be deserialized are dropped with their line.
  bool take_request(
    void * request, request_header & header, steady_clock::time_point deadline, stop_flag stop);
  // Sends the reply once the client's reply reader is matched (waiting up to `wait`, or until
  // stop is set).
  reply_outcome send_reply(
    const request_header & header, const void * response, stop_flag stop = nullptr,
    std::chrono::milliseconds wait = reply_reader_wait);
  // Waits until the clients acknowledged every reply sent.
  bool wait_for_acknowledgments(std::chrono::milliseconds timeout)
  {
    return replies_.wait_for_acknowledgments(timeout);
  }

  size_t dropped() const { return requests_.dropped(); }

private:
  Subscription requests_;
  Publication replies_;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__SERVICE_HPP_
