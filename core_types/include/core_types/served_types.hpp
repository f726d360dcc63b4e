// The message types and services served, each with the type supports of both languages: one
// table below every user of it (the command line, the transport, the benchmarks).
#ifndef CORE_TYPES__SERVED_TYPES_HPP_
#define CORE_TYPES__SERVED_TYPES_HPP_

#include <memory>
#include <string>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/service.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

namespace core_types
{

using handle_getter = const rosidl_message_type_support_t * (*)();

struct served_type
{
  const char * name;  // "core/msg/RobotReport"
  handle_getter fastrtps_cpp;
  handle_getter fastrtps_c;
  handle_getter introspection_cpp;
  handle_getter introspection_c;
};

const std::vector<served_type> & served_types();

// By its ROS name ("core/msg/RobotReport", "core/srv/DynamicParam_Request"), without its kind
// ("core/RobotReport") or its bare name ("RobotReport"); null when it is not served.
const served_type * find_served_type(const std::string & name);
// By the DDS type name that carries it ("core::msg::dds_::RobotReport_").
const served_type * find_served_type_by_dds_name(const std::string & dds_name);

// Which in-memory form a message takes: the C structs or the C++ classes.
enum class side { c, cpp };

// A served type on one side: the middleware's view and the introspection of its fields (the
// same description that the middleware holds messages by).
struct sided_type
{
  const served_type * served;
  core_introspection::type_description fields;
  core_middleware::message_type middleware;
};

// It and every copy of it point only at the type supports' static records: it may go before the
// data types and messages made from it.
std::shared_ptr<const sided_type> on_side(const served_type & type, side s);

using service_handle_getter = const rosidl_service_type_support_t * (*)();

struct served_service
{
  const char * name;  // "core/srv/DynamicParam"
  service_handle_getter fastrtps_cpp;
  service_handle_getter fastrtps_c;
  const char * request;  // the served types of its messages
  const char * response;
};

const std::vector<served_service> & served_services();
// By its ROS name ("core/srv/DynamicParam"), "core/DynamicParam" or "DynamicParam".
const served_service * find_served_service(const std::string & name);

// A service on one side: its request and response, reached through the service record.
struct sided_service
{
  std::shared_ptr<const sided_type> request;
  std::shared_ptr<const sided_type> response;
  core_middleware::service_type middleware;
};

sided_service on_side(const served_service & service, side s);

}  // namespace core_types

#endif  // CORE_TYPES__SERVED_TYPES_HPP_
