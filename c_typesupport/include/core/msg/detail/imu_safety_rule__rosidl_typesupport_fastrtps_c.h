#ifndef CORE__MSG__DETAIL__IMU_SAFETY_RULE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__IMU_SAFETY_RULE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/imu_safety_rule__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, ImuSafetyRule)

#endif  // CORE__MSG__DETAIL__IMU_SAFETY_RULE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
