// The exported functions of every C message type, by type, for nested members and the callbacks
// records; and the codecs of the sequences of nested messages.
#ifndef SALTMARSH__NESTED_TYPES_HPP_
#define SALTMARSH__NESTED_TYPES_HPP_

#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/event_core__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/event_user__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/imu_safety_rule__functions.h"
#include "core/msg/detail/imu_safety_rule__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/joint_safety__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/motor_safety_rule__functions.h"
#include "core/msg/detail/motor_safety_rule__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_c.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_c.h"
#include "field_codecs.hpp"
#include "nav_msgs/msg/detail/odometry__rosidl_typesupport_fastrtps_c.h"
#include "nav_msgs/msg/detail/odometry__struct.h"

// Pastes the three parts into the exported names: core, msg, EventUser gives core__msg__EventUser
// and get_serialized_size_core__msg__EventUser. The specialisation is unqualified, so the macro
// has to be expanded inside namespace saltmarsh. Both size functions return the bytes added from
// current_alignment, not the end position, which is why the codecs add the result to their own.
// The signature of max_serialized_size is fixed too, since the callbacks record passes its address
// as a template argument.
#define SALTMARSH_NESTED_FUNCTIONS(PKG, SUB, TYPE)                                                       \
  template <>                                                                                            \
  struct nested_functions<PKG##__##SUB##__##TYPE>                                                        \
  {                                                                                                      \
    static const rosidl_message_type_support_t * handle()                                                \
    {                                                                                                    \
      return rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE(); \
    }                                                                                                    \
    static size_t serialized_size(const void * m, size_t current_alignment)                              \
    {                                                                                                    \
      return get_serialized_size_##PKG##__##SUB##__##TYPE(m, current_alignment);                         \
    }                                                                                                    \
    static size_t max_serialized_size(bool & bounded, bool & plain, size_t current_alignment)            \
    {                                                                                                    \
      return max_serialized_size_##PKG##__##SUB##__##TYPE(bounded, plain, current_alignment);            \
    }                                                                                                    \
  };

namespace saltmarsh
{

// A type needs an entry here if it is a nested member, a sequence element or has a callbacks
// record; otherwise nested_functions stays incomplete and its use does not compile. The service
// halves are listed under srv because that part goes into their exported names.
SALTMARSH_NESTED_FUNCTIONS(core, msg, EventCore)
SALTMARSH_NESTED_FUNCTIONS(core, msg, EventUser)
SALTMARSH_NESTED_FUNCTIONS(core, msg, CommandCore)
SALTMARSH_NESTED_FUNCTIONS(core, msg, CommandUser)
SALTMARSH_NESTED_FUNCTIONS(core, msg, RobotReport)
SALTMARSH_NESTED_FUNCTIONS(core, msg, JointSafety)
SALTMARSH_NESTED_FUNCTIONS(core, msg, MotorSafetyRule)
SALTMARSH_NESTED_FUNCTIONS(core, msg, ImuSafetyRule)
SALTMARSH_NESTED_FUNCTIONS(core, srv, DynamicParam_Request)
SALTMARSH_NESTED_FUNCTIONS(core, srv, DynamicParam_Response)
SALTMARSH_NESTED_FUNCTIONS(nav_msgs, msg, Odometry)

template <>
struct codec<core__msg__MotorSafetyRule__Sequence>
: nested_sequence_codec<
    core__msg__MotorSafetyRule__Sequence, core__msg__MotorSafetyRule,
    core__msg__MotorSafetyRule__Sequence__init, core__msg__MotorSafetyRule__Sequence__fini>
{
};

// Without this specialisation the primary codec would be chosen, which treats the sequence struct
// as a single nested message and asks for nested_functions of it. The init and fini functions
// given here must belong to the same sequence type: a read releases the old elements with one and
// creates the new ones with the other. If an element then fails, the sequence keeps its full new
// count.
template <>
struct codec<core__msg__ImuSafetyRule__Sequence>
: nested_sequence_codec<
    core__msg__ImuSafetyRule__Sequence, core__msg__ImuSafetyRule,
    core__msg__ImuSafetyRule__Sequence__init, core__msg__ImuSafetyRule__Sequence__fini>
{
};

}  // namespace saltmarsh

#endif  // SALTMARSH__NESTED_TYPES_HPP_
