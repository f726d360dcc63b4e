#ifndef CORE__MSG__DETAIL__EVENT_USER__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__MSG__DETAIL__EVENT_USER__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/msg/detail/event_user__struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, msg, EventUser)

#endif  // CORE__MSG__DETAIL__EVENT_USER__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
