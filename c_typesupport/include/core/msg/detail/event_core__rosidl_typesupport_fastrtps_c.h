#ifndef CORE__MSG__DETAIL__EVENT_CORE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__EVENT_CORE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/event_core__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, EventCore)

#endif  // CORE__MSG__DETAIL__EVENT_CORE__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
