#ifndef NAV_MSGS__MSG__DETAIL__ODOMETRY__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define NAV_MSGS__MSG__DETAIL__ODOMETRY__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include <stddef.h>

#include "rosidl_runtime_c/message_type_support_struct.h"

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) size_t get_serialized_size_nav_msgs__msg__Odometry(
  const void * untyped_ros_message, size_t current_alignment);

__attribute__((visibility("default"))) size_t max_serialized_size_nav_msgs__msg__Odometry(
  bool & full_bounded, bool & is_plain, size_t current_alignment);

__attribute__((visibility("default"))) const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_c__get_message_type_support_handle__nav_msgs__msg__Odometry();

#ifdef __cplusplus
}
#endif

#endif  // NAV_MSGS__MSG__DETAIL__ODOMETRY__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
