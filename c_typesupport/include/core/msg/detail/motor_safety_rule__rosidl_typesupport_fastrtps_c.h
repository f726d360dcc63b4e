#ifndef CORE__MSG__DETAIL__MOTOR_SAFETY_RULE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__MOTOR_SAFETY_RULE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/motor_safety_rule__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, MotorSafetyRule)

#endif  // CORE__MSG__DETAIL__MOTOR_SAFETY_RULE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
