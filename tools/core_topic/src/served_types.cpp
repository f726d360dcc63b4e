#include "core_topic/served_types.hpp"

#include <cstring>

#include "core_middleware/participant.hpp"

// The exported getters of the four type supports of one type.
#define CORE_TOPIC_DECLARE_GETTERS(PKG, SUB, TYPE)                                                       \
  extern "C" const rosidl_message_type_support_t *                                                       \
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();        \
  extern "C" const rosidl_message_type_support_t *                                                       \
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();          \
  extern "C" const rosidl_message_type_support_t *                                                       \
    rosidl_typesupport_introspection_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();   \
  extern "C" const rosidl_message_type_support_t *                                                       \
    rosidl_typesupport_introspection_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();

#define CORE_TOPIC_ROW(PKG, SUB, TYPE)                                                    \
  core_topic::served_type                                                                 \
  {                                                                                       \
    #PKG "/" #SUB "/" #TYPE,                                                              \
      rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE, \
      rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE,   \
      rosidl_typesupport_introspection_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE, \
      rosidl_typesupport_introspection_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE    \
  }

#define CORE_TOPIC_TYPES(X)                \
  X(core, msg, EventCore)                  \
  X(core, msg, EventUser)                  \
  X(core, msg, CommandCore)                \
  X(core, msg, CommandUser)                \
  X(core, msg, RobotReport)                \
  X(core, msg, JointSafety)                \
  X(core, msg, MotorSafetyRule)            \
  X(core, msg, ImuSafetyRule)              \
  X(core, srv, DynamicParam_Request)       \
  X(core, srv, DynamicParam_Response)

CORE_TOPIC_TYPES(CORE_TOPIC_DECLARE_GETTERS)

namespace core_topic
{

const std::vector<served_type> & served_types()
{
#define CORE_TOPIC_LISTED(PKG, SUB, TYPE) CORE_TOPIC_ROW(PKG, SUB, TYPE),
  static const std::vector<served_type> types = {CORE_TOPIC_TYPES(CORE_TOPIC_LISTED)};
#undef CORE_TOPIC_LISTED
  return types;
}

const served_type * find_served_type(const std::string & name)
{
  for (const auto & type : served_types()) {
    const char * bare = std::strrchr(type.name, '/') + 1;
    if (name == type.name || name == bare) {
      return &type;
    }
  }
  return nullptr;
}

const served_type * find_served_type_by_dds_name(const std::string & dds_name)
{
  const std::string ros_name = core_middleware::ros_type_name(dds_name);
  for (const auto & type : served_types()) {
    if (ros_name == type.name) {
      return &type;
    }
  }
  return nullptr;
}

std::shared_ptr<const bound_type> bind(const served_type & type, side s)
{
  const bool c = s == side::c;
  auto fields = core_introspection::type_description(c ? type.introspection_c() : type.introspection_cpp());
  const auto & callbacks = core_middleware::callbacks_of(c ? type.fastrtps_c() : type.fastrtps_cpp());
  auto bound = std::make_shared<bound_type>(bound_type{&type, fields, {&callbacks, {}}});
  const core_introspection::type_description * description = &bound->fields;
  bound->middleware.storage = core_middleware::message_storage{
    description->size(), [description](void * m) { description->init(m); },
    [description](void * m) { description->fini(m); }};
  return bound;
}

}  // namespace core_topic
