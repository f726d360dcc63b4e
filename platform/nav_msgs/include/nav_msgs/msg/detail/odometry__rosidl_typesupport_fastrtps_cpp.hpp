#ifndef NAV_MSGS__MSG__DETAIL__ODOMETRY__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_
#define NAV_MSGS__MSG__DETAIL__ODOMETRY__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_

#include <cstddef>

#include "fastcdr/Cdr.h"
#include "nav_msgs/msg/detail/odometry__struct.hpp"

namespace nav_msgs
{
namespace msg
{
namespace typesupport_fastrtps_cpp
{

__attribute__((visibility("default"))) bool cdr_serialize(
  const nav_msgs::msg::Odometry & ros_message, eprosima::fastcdr::Cdr & cdr);

__attribute__((visibility("default"))) bool cdr_deserialize(
  eprosima::fastcdr::Cdr & cdr, nav_msgs::msg::Odometry & ros_message);

__attribute__((visibility("default"))) size_t get_serialized_size(
  const nav_msgs::msg::Odometry & ros_message, size_t current_alignment);

__attribute__((visibility("default"))) size_t max_serialized_size_Odometry(
  bool & full_bounded, bool & is_plain, size_t current_alignment);

}  // namespace typesupport_fastrtps_cpp
}  // namespace msg
}  // namespace nav_msgs

#endif  // NAV_MSGS__MSG__DETAIL__ODOMETRY__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_
