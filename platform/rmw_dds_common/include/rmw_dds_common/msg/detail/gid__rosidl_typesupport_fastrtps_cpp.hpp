#ifndef RMW_DDS_COMMON__MSG__DETAIL__GID__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_
#define RMW_DDS_COMMON__MSG__DETAIL__GID__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_

#include <cstddef>

#include "fastcdr/Cdr.h"
#include "rmw_dds_common/msg/detail/gid__struct.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"

namespace rmw_dds_common
{
namespace msg
{
namespace typesupport_fastrtps_cpp
{

__attribute__((visibility("default"))) bool cdr_serialize(
  const rmw_dds_common::msg::Gid & ros_message, eprosima::fastcdr::Cdr & cdr);

__attribute__((visibility("default"))) bool cdr_deserialize(
  eprosima::fastcdr::Cdr & cdr, rmw_dds_common::msg::Gid & ros_message);

__attribute__((visibility("default"))) size_t get_serialized_size(
  const rmw_dds_common::msg::Gid & ros_message, size_t current_alignment);

__attribute__((visibility("default"))) size_t max_serialized_size_Gid(
  bool & full_bounded, bool & is_plain, size_t current_alignment);

}  // namespace typesupport_fastrtps_cpp
}  // namespace msg
}  // namespace rmw_dds_common

extern "C" __attribute__((visibility("default"))) const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__Gid();

#endif  // RMW_DDS_COMMON__MSG__DETAIL__GID__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_
