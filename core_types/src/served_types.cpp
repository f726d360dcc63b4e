#include "core_types/served_types.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "core_middleware/participant.hpp"

// The exported getters of the four type supports of one type.
#define CORE_TYPES_DECLARE_GETTERS(PKG, SUB, TYPE)                                                     \
  extern "C" const rosidl_message_type_support_t *                                                     \
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();      \
  extern "C" const rosidl_message_type_support_t *                                                     \
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();        \
  extern "C" const rosidl_message_type_support_t *                                                     \
    rosidl_typesupport_introspection_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE(); \
  extern "C" const rosidl_message_type_support_t *                                                     \
    rosidl_typesupport_introspection_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();

#define CORE_TYPES_ROW(PKG, SUB, TYPE)                                                                 \
  core_types::served_type                                                                              \
  {                                                                                                    \
#PKG "/" #SUB "/" #TYPE,                                                                           \
      rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE,      \
      rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE,        \
      rosidl_typesupport_introspection_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE, \
      rosidl_typesupport_introspection_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE    \
  }

#define CORE_TYPES_MESSAGES(X)       \
  X(core, msg, EventCore)            \
  X(core, msg, EventUser)            \
  X(core, msg, CommandCore)          \
  X(core, msg, CommandUser)          \
  X(core, msg, RobotReport)          \
  X(core, msg, JointSafety)          \
  X(core, msg, MotorSafetyRule)      \
  X(core, msg, ImuSafetyRule)        \
  X(core, srv, DynamicParam_Request) \
  X(core, srv, DynamicParam_Response)

CORE_TYPES_MESSAGES(CORE_TYPES_DECLARE_GETTERS)

#define CORE_TYPES_DECLARE_SERVICE_GETTERS(PKG, SUB, TYPE)                                        \
  extern "C" const rosidl_service_type_support_t *                                                \
    rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__##PKG##__##SUB##__##TYPE(); \
  extern "C" const rosidl_service_type_support_t *                                                \
    rosidl_typesupport_fastrtps_c__get_service_type_support_handle__##PKG##__##SUB##__##TYPE();

#define CORE_TYPES_SERVICE_ROW(PKG, SUB, TYPE)                                                    \
  core_types::served_service                                                                      \
  {                                                                                               \
#PKG "/" #SUB "/" #TYPE,                                                                      \
      rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__##PKG##__##SUB##__##TYPE, \
      rosidl_typesupport_fastrtps_c__get_service_type_support_handle__##PKG##__##SUB##__##TYPE,   \
      #PKG "/" #SUB "/" #TYPE "_Request", #PKG "/" #SUB "/" #TYPE "_Response"                     \
  }

#define CORE_TYPES_SERVICES(X) X(core, srv, DynamicParam)

CORE_TYPES_SERVICES(CORE_TYPES_DECLARE_SERVICE_GETTERS)

namespace core_types
{

const std::vector<served_type> & served_types()
{
#define CORE_TYPES_LISTED(PKG, SUB, TYPE) CORE_TYPES_ROW(PKG, SUB, TYPE),
  static const std::vector<served_type> types = {CORE_TYPES_MESSAGES(CORE_TYPES_LISTED)};
#undef CORE_TYPES_LISTED
  return types;
}

namespace
{

// The row of a table named by its ROS name ("core/msg/RobotReport"), without its kind
// ("core/RobotReport", as ros2 also takes it) or bare ("RobotReport").
template <class Row>
const Row * named(const std::vector<Row> & rows, const std::string & name)
{
  for (const auto & row : rows) {
    const std::string full = row.name;
    const std::string bare = full.substr(full.rfind('/') + 1);
    const std::string package = full.substr(0, full.find('/'));
    if (name == full || name == bare || name == package + "/" + bare) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

const served_type * find_served_type(const std::string & name)
{
  return named(served_types(), name);
}

// A DDS type name always gives a ROS name with its package, never a bare one.
const served_type * find_served_type_by_dds_name(const std::string & dds_name)
{
  return find_served_type(core_middleware::ros_type_name(dds_name));
}

namespace
{

sided_type make_sided(
  const served_type & type, side s, const rosidl_message_type_support_t * fastrtps_handle)
{
  const core_introspection::type_description fields(
    s == side::c ? type.introspection_c() : type.introspection_cpp());
  return sided_type{&type, fields, {&core_middleware::callbacks_of(fastrtps_handle), fields}};
}

const rosidl_message_type_support_t * fastrtps_handle(const served_type & type, side s)
{
  return s == side::c ? type.fastrtps_c() : type.fastrtps_cpp();
}

}  // namespace

std::shared_ptr<const sided_type> on_side(const served_type & type, side s)
{
  return std::make_shared<const sided_type>(make_sided(type, s, fastrtps_handle(type, s)));
}

const std::vector<served_service> & served_services()
{
#define CORE_TYPES_LISTED(PKG, SUB, TYPE) CORE_TYPES_SERVICE_ROW(PKG, SUB, TYPE),
  static const std::vector<served_service> services = {CORE_TYPES_SERVICES(CORE_TYPES_LISTED)};
#undef CORE_TYPES_LISTED
  return services;
}

const served_service * find_served_service(const std::string & name)
{
  return named(served_services(), name);
}

sided_service on_side(const served_service & service, side s)
{
  const auto handles = core_middleware::service_messages_of(
    s == side::c ? service.fastrtps_c() : service.fastrtps_cpp());
  // The messages as the service record gives them, with the fields of the served types.
  const auto message_on_side = [s](
                                 const char * name, const rosidl_message_type_support_t * handle) {
    const served_type * type = find_served_type(name);
    if (type == nullptr) {
      throw std::invalid_argument(std::string("service message ") + name + " is not served");
    }
    return std::make_shared<const sided_type>(make_sided(*type, s, handle));
  };
  auto request = message_on_side(service.request, handles.first);
  auto response = message_on_side(service.response, handles.second);
  const core_middleware::service_type middleware{request->middleware, response->middleware};
  return sided_service{std::move(request), std::move(response), middleware};
}

}  // namespace core_types
