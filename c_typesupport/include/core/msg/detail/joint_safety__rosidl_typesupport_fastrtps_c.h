#ifndef CORE__MSG__DETAIL__JOINT_SAFETY__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__JOINT_SAFETY__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/joint_safety__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, JointSafety)

#endif  // CORE__MSG__DETAIL__JOINT_SAFETY__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
