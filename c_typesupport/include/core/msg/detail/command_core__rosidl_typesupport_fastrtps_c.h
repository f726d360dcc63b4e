#ifndef CORE__MSG__DETAIL__COMMAND_CORE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__COMMAND_CORE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/command_core__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, CommandCore)

#endif  // CORE__MSG__DETAIL__COMMAND_CORE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
