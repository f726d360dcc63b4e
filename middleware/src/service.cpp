#include "core_middleware/service.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"

namespace core_middleware
{

namespace
{

namespace rtps = eprosima::fastrtps::rtps;

std::string service_base(const std::string & ros_service)
{
  return (ros_service.empty() || ros_service[0] != '/') ? "/" + ros_service : ros_service;
}

}  // namespace

std::string request_topic_name(const std::string & ros_service)
{
  return "rq" + service_base(ros_service) + "Request";
}

std::string reply_topic_name(const std::string & ros_service)
{
  return "rr" + service_base(ros_service) + "Reply";
}

std::pair<const rosidl_message_type_support_t *, const rosidl_message_type_support_t *>
service_messages_of(const rosidl_service_type_support_t * handle)
{
  if (handle == nullptr || handle->data == nullptr) {
    throw std::invalid_argument("service type-support handle without a service record");
  }
  const auto * record = static_cast<const service_type_support_callbacks_t *>(handle->data);
  if (record->request_members_ == nullptr || record->response_members_ == nullptr) {
    throw std::invalid_argument("service record without its request and response handles");
  }
  return {record->request_members_, record->response_members_};
}

ServiceClient::ServiceClient(
  Participant & participant, const service_type & type, const std::string & ros_service,
  const endpoint_qos & qos)
: type_(type),
  requests_(participant, new CallbacksDataType(type.request), request_topic_name(ros_service), qos),
  // Typed, as a server's replies in this participant are written; taken as bytes, whose identity
  // decides whether they are this client's before they are read.
  replies_(participant, new CallbacksDataType(type.response), reply_topic_name(ros_service), qos)
{
}

bool ServiceClient::wait_for_server(steady_clock::time_point deadline, stop_flag stop)
{
  while (requests_.matched_subscriptions() == 0 || replies_.matched_publications() == 0) {
    if ((stop != nullptr && stop->load()) || steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<int64_t> ServiceClient::send_request(const void * request)
{
  rtps::WriteParams params;
  // The server answers to the reader that will take the reply, as ROS 2 Humble clients ask.
  params.related_sample_identity().writer_guid(replies_.guid());
  if (!requests_.publish(request, params)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(params.sample_identity().sequence_number().to64long());
}

bool ServiceClient::claim(const std::vector<uint8_t> & bytes, void * response)
{
  std::string failure;
  if (deserialize_sample(
        *type_.response.callbacks, bytes.data(), bytes.size(), response, failure)) {
    return true;
  }
  replies_.report_dropped(failure);
  return false;
}

bool ServiceClient::take_reply(
  int64_t sequence, void * response, steady_clock::time_point deadline, stop_flag stop)
{
  const auto early = early_replies_.find(sequence);
  if (early != early_replies_.end()) {
    const auto bytes = std::move(early->second);
    early_replies_.erase(early);
    if (claim(bytes, response)) {
      return true;
    }
  }
  serialized_sample sample;
  eprosima::fastdds::dds::SampleInfo info;
  const auto take_bytes = [&]() {
    serialized_take as_bytes;
    return replies_.take(&sample, deadline, stop, &info);
  };
  while (take_bytes()) {
    const auto & related = info.related_sample_identity;
    if (related.writer_guid() != replies_.guid() && related.writer_guid() != requests_.guid()) {
      continue;  // another client's
    }
    const auto number = static_cast<int64_t>(related.sequence_number().to64long());
    if (number != sequence) {
      early_replies_[number] = std::move(sample.bytes);
      continue;
    }
    if (claim(sample.bytes, response)) {
      return true;
    }
  }
  return false;
}

bool ServiceClient::call(
  const void * request, void * response, steady_clock::time_point deadline, stop_flag stop)
{
  if (!wait_for_server(deadline, stop)) {
    return false;
  }
  const auto sequence = send_request(request);
  return sequence && take_reply(*sequence, response, deadline, stop);
}

ServiceServer::ServiceServer(
  Participant & participant, const service_type & type, const std::string & ros_service,
  const endpoint_qos & qos)
: requests_(participant, new CallbacksDataType(type.request), request_topic_name(ros_service), qos),
  replies_(participant, new CallbacksDataType(type.response), reply_topic_name(ros_service), qos)
{
}

bool ServiceServer::take_request(
  void * request, request_header & header, steady_clock::time_point deadline, stop_flag stop)
{
  eprosima::fastdds::dds::SampleInfo info;
  if (!requests_.take(request, deadline, stop, &info)) {
    return false;
  }
  header.identity = info.sample_identity;
  // A client that names its reply reader gets the reply addressed to that reader.
  header.names_reply_reader = info.related_sample_identity.writer_guid() != rtps::GUID_t::unknown();
  if (header.names_reply_reader) {
    header.identity.writer_guid(info.related_sample_identity.writer_guid());
  }
  return true;
}

reply_outcome ServiceServer::send_reply(
  const request_header & header, const void * response, stop_flag stop,
  std::chrono::milliseconds wait)
{
  if (
    header.names_reply_reader &&
    !replies_.wait_for_reader(header.identity.writer_guid(), steady_clock::now() + wait, stop)) {
    const std::string line = "the client of request " +
                             std::to_string(header.identity.sequence_number().to64long()) +
                             " is not reachable: reply dropped\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return reply_outcome::client_unreachable;
  }
  rtps::WriteParams params;
  params.related_sample_identity(header.identity);
  return replies_.publish(response, params) ? reply_outcome::sent : reply_outcome::refused;
}

}  // namespace core_middleware
