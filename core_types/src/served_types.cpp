#include "core_types/served_types.hpp"

#include <cstring>
#include <map>
#include <mutex>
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

// The row of a table named by its ROS name or its bare name.
template <class Row>
const Row * named(const std::vector<Row> & rows, const std::string & name)
{
  for (const auto & row : rows) {
    if (name == row.name || name == std::strrchr(row.name, '/') + 1) {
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

std::shared_ptr<sided_type> make_sided(const served_type & type, side s)
{
  const bool c = s == side::c;
  auto fields =
    core_introspection::type_description(c ? type.introspection_c() : type.introspection_cpp());
  const auto & callbacks =
    core_middleware::callbacks_of(c ? type.fastrtps_c() : type.fastrtps_cpp());
  auto sided = std::make_shared<sided_type>(sided_type{&type, fields, {&callbacks, {}}});
  const core_introspection::type_description * description = &sided->fields;
  sided->middleware.storage = core_middleware::message_storage{
    description->size(), [description](void * m) { description->init(m); },
    [description](void * m) { description->fini(m); }};
  return sided;
}

}  // namespace

// Made once per type and side for the whole process: a participant keeps the data type that
// was first registered under a name, and that data type refers to this description.
std::shared_ptr<const sided_type> on_side(const served_type & type, side s)
{
  static std::mutex mutex;
  static std::map<std::pair<const served_type *, side>, std::shared_ptr<const sided_type>> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto & entry = made[{&type, s}];
  if (!entry) {
    entry = make_sided(type, s);
  }
  return entry;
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
  static std::mutex mutex;
  static std::map<std::pair<const served_service *, side>, sided_service> made;
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = made.find({&service, s});
  if (found != made.end()) {
    return found->second;
  }
  const auto handles = core_middleware::service_messages_of(
    s == side::c ? service.fastrtps_c() : service.fastrtps_cpp());
  // The messages as the service record gives them, with the fields of the served types.
  const auto message_on_side = [s](
                                 const char * name, const rosidl_message_type_support_t * handle) {
    const served_type * type = find_served_type(name);
    if (type == nullptr) {
      throw std::invalid_argument(std::string("service message ") + name + " is not served");
    }
    auto message = make_sided(*type, s);
    message->middleware.callbacks = &core_middleware::callbacks_of(handle);
    return std::shared_ptr<const sided_type>(message);
  };
  sided_service b{
    message_on_side(service.request, handles.first),
    message_on_side(service.response, handles.second),
    {}};
  b.middleware = core_middleware::service_type{b.request->middleware, b.response->middleware};
  return made.emplace(std::make_pair(&service, s), b).first->second;
}

}  // namespace core_types
