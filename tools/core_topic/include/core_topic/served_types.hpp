// The message types that this tool serves, each with the type supports of both languages.
#ifndef CORE_TOPIC__SERVED_TYPES_HPP_
#define CORE_TOPIC__SERVED_TYPES_HPP_

#include <memory>
#include <string>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/service.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

namespace core_topic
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

// By its ROS name ("core/msg/RobotReport", "core/srv/DynamicParam_Request") or its bare name
// ("RobotReport"); null when this tool does not serve it.
const served_type * find_served_type(const std::string & name);
// By the DDS type name that carries it ("core::msg::dds_::RobotReport_").
const served_type * find_served_type_by_dds_name(const std::string & dds_name);

// Which in-memory form a message takes: the C structs or the C++ classes.
enum class side { c, cpp };

// A served type bound to one side: the middleware's view and the introspection of its fields.
struct bound_type
{
  const served_type * served;
  core_introspection::type_description fields;
  core_middleware::message_type middleware;
};

// Lives as long as the process.
std::shared_ptr<const bound_type> bind(const served_type & type, side s);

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
// By its ROS name ("core/srv/DynamicParam") or its bare name ("DynamicParam").
const served_service * find_served_service(const std::string & name);

// A service bound to one side: its request and response, reached through the service record.
struct bound_service
{
  std::shared_ptr<const bound_type> request;
  std::shared_ptr<const bound_type> response;
  core_middleware::service_type middleware;
};

bound_service bind(const served_service & service, side s);

}  // namespace core_topic

#endif  // CORE_TOPIC__SERVED_TYPES_HPP_
