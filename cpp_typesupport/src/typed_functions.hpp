// Each message type's four exported typed functions, by type, for the walks over nested
// members and for the callbacks records.
#ifndef BRACKWATER__TYPED_FUNCTIONS_HPP_
#define BRACKWATER__TYPED_FUNCTIONS_HPP_

#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/imu_safety_rule__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/joint_safety__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/motor_safety_rule__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_cpp.hpp"
#include "field_codecs.hpp"
#include "nav_msgs/msg/detail/odometry__rosidl_typesupport_fastrtps_cpp.hpp"

// Use it inside namespace brackwater, where typed_functions and Cdr are found unqualified. It
// gives templates one spelling for functions whose exported names differ: for
// core::msg::JointSafety, typed_functions<T>::max_serialized_size reaches
// max_serialized_size_JointSafety, a name that a template could not form from T. The bodies call
// the exported functions and not the walks, so a file that includes this header needs just their
// declarations, and a walk stays in the source file that defines it.
#define BRACKWATER_TYPED_FUNCTIONS(PKG, SUB, TYPE)                                            \
  template <>                                                                                 \
  struct typed_functions<PKG::SUB::TYPE>                                                      \
  {                                                                                           \
    using message = PKG::SUB::TYPE;                                                           \
    static bool serialize(const message & m, Cdr & cdr)                                       \
    {                                                                                         \
      return PKG::SUB::typesupport_fastrtps_cpp::cdr_serialize(m, cdr);                       \
    }                                                                                         \
    static bool deserialize(Cdr & cdr, message & m)                                           \
    {                                                                                         \
      return PKG::SUB::typesupport_fastrtps_cpp::cdr_deserialize(cdr, m);                     \
    }                                                                                         \
    static size_t serialized_size(const message & m, size_t current_alignment)                \
    {                                                                                         \
      return PKG::SUB::typesupport_fastrtps_cpp::get_serialized_size(m, current_alignment);   \
    }                                                                                         \
    static size_t max_serialized_size(bool & bounded, bool & plain, size_t current_alignment) \
    {                                                                                         \
      return PKG::SUB::typesupport_fastrtps_cpp::max_serialized_size_##TYPE(                  \
        bounded, plain, current_alignment);                                                   \
    }                                                                                         \
  };

namespace brackwater
{

// A new message type needs a line here before record_entries or a nested member can use its
// functions. The order of the lines is free, since each specialisation depends on exported
// declarations alone. A service contributes its request and response, not itself, because only
// those two are serialized. Odometry is listed because CommandUser holds one as a member, so the
// walk over CommandUser has to reach the functions of nav_msgs.
BRACKWATER_TYPED_FUNCTIONS(core, msg, EventCore)
BRACKWATER_TYPED_FUNCTIONS(core, msg, EventUser)
BRACKWATER_TYPED_FUNCTIONS(core, msg, CommandCore)
BRACKWATER_TYPED_FUNCTIONS(core, msg, CommandUser)
BRACKWATER_TYPED_FUNCTIONS(core, msg, RobotReport)
BRACKWATER_TYPED_FUNCTIONS(core, msg, JointSafety)
BRACKWATER_TYPED_FUNCTIONS(core, msg, MotorSafetyRule)
BRACKWATER_TYPED_FUNCTIONS(core, msg, ImuSafetyRule)
BRACKWATER_TYPED_FUNCTIONS(core, srv, DynamicParam_Request)
BRACKWATER_TYPED_FUNCTIONS(core, srv, DynamicParam_Response)
BRACKWATER_TYPED_FUNCTIONS(nav_msgs, msg, Odometry)

}  // namespace brackwater

#endif  // BRACKWATER__TYPED_FUNCTIONS_HPP_
