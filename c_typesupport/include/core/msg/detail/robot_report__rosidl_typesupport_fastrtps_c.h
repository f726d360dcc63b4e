#ifndef CORE__MSG__DETAIL__ROBOT_REPORT__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__ROBOT_REPORT__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/robot_report__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, RobotReport)

#endif  // CORE__MSG__DETAIL__ROBOT_REPORT__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
