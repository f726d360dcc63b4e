// Fast-CDR type support of nav_msgs/Odometry for the C message structs.
#include <cstdio>
#include <string>

#include "nav_msgs/msg/detail/odometry__rosidl_typesupport_fastrtps_c.h"
#include "nav_msgs/msg/detail/odometry__struct.h"
#include "odometry_size.hpp"
#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_typesupport_fastrtps_c/identifier.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace
{

using eprosima::fastcdr::Cdr;

template <size_t N>
bool fail(const char (&line)[N])
{
  fwrite(line, 1, N - 1, stderr);
  return false;
}

bool write_string(Cdr & cdr, const rosidl_runtime_c__String & s)
{
  if (s.capacity == 0 || s.capacity <= s.size) {
    return fail("string capacity not greater than size\n");
  }
  if (s.data[s.size] != '\0') {
    return fail("string not null-terminated\n");
  }
  cdr << s.data;
  return true;
}

template <size_t N>
bool read_string(Cdr & cdr, rosidl_runtime_c__String & s, const char (&assign_line)[N])
{
  std::string text;
  cdr >> text;
  if (s.data == nullptr) {
    rosidl_runtime_c__String__init(&s);
  }
  if (!rosidl_runtime_c__String__assign(&s, text.c_str())) {
    return fail(assign_line);
  }
  return true;
}

bool serialize_odometry(const void * untyped, Cdr & cdr)
{
  if (untyped == nullptr) {
    return fail("ros message handle is null\n");
  }
  const auto & m = *static_cast<const nav_msgs__msg__Odometry *>(untyped);
  cdr << m.header.stamp.sec << m.header.stamp.nanosec;
  if (!write_string(cdr, m.header.frame_id) || !write_string(cdr, m.child_frame_id)) {
    return false;
  }
  const auto & p = m.pose.pose;
  cdr << p.position.x << p.position.y << p.position.z;
  cdr << p.orientation.x << p.orientation.y << p.orientation.z << p.orientation.w;
  cdr.serializeArray(m.pose.covariance, 36);
  const auto & t = m.twist.twist;
  cdr << t.linear.x << t.linear.y << t.linear.z << t.angular.x << t.angular.y << t.angular.z;
  cdr.serializeArray(m.twist.covariance, 36);
  return true;
}

bool deserialize_odometry(Cdr & cdr, void * untyped)
{
  if (untyped == nullptr) {
    return fail("ros message handle is null\n");
  }
  auto & m = *static_cast<nav_msgs__msg__Odometry *>(untyped);
  cdr >> m.header.stamp.sec >> m.header.stamp.nanosec;
  if (
    !read_string(cdr, m.header.frame_id, "failed to assign string into field 'frame_id'\n") ||
    !read_string(cdr, m.child_frame_id, "failed to assign string into field 'child_frame_id'\n")) {
    return false;
  }
  auto & p = m.pose.pose;
  cdr >> p.position.x >> p.position.y >> p.position.z;
  cdr >> p.orientation.x >> p.orientation.y >> p.orientation.z >> p.orientation.w;
  cdr.deserializeArray(m.pose.covariance, 36);
  auto & t = m.twist.twist;
  cdr >> t.linear.x >> t.linear.y >> t.linear.z >> t.angular.x >> t.angular.y >> t.angular.z;
  cdr.deserializeArray(m.twist.covariance, 36);
  return true;
}

uint32_t size_entry(const void * untyped)
{
  return static_cast<uint32_t>(get_serialized_size_nav_msgs__msg__Odometry(untyped, 0));
}

size_t max_size_entry(char & bounds_info)
{
  bool full_bounded;
  bool is_plain;
  const size_t size = max_serialized_size_nav_msgs__msg__Odometry(full_bounded, is_plain, 0);
  bounds_info = is_plain       ? ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE
                : full_bounded ? ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE
                               : ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;
  return size;
}

const message_type_support_callbacks_t odometry_callbacks = {
  "nav_msgs::msg",      "Odometry", serialize_odometry,
  deserialize_odometry, size_entry, max_size_entry};

rosidl_message_type_support_t odometry_handle = {
  nullptr, &odometry_callbacks, get_message_typesupport_handle_function};

const bool odometry_handle_ready =
  (odometry_handle.typesupport_identifier = rosidl_typesupport_fastrtps_c__identifier, true);

}  // namespace

extern "C" {

size_t get_serialized_size_nav_msgs__msg__Odometry(
  const void * untyped_ros_message, size_t current_alignment)
{
  const auto & m = *static_cast<const nav_msgs__msg__Odometry *>(untyped_ros_message);
  return nav_msgs_fastcdr::odometry_size(
    m.header.frame_id.size, m.child_frame_id.size, current_alignment);
}

size_t max_serialized_size_nav_msgs__msg__Odometry(
  bool & full_bounded, bool & is_plain, size_t current_alignment)
{
  full_bounded = false;
  is_plain = false;
  return nav_msgs_fastcdr::odometry_size(0, 0, current_alignment);
}

const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_c__get_message_type_support_handle__nav_msgs__msg__Odometry()
{
  return &odometry_handle;
}

}  // extern "C"
