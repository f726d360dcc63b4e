// nav_msgs/msg/Odometry of the stand-ins as a message type of either side, with values that set
// every field away from its default.
#ifndef ODOMETRY_HPP_
#define ODOMETRY_HPP_

#include <gtest/gtest.h>

#include <string>

#include "core_middleware/message_type.hpp"
#include "loopback.hpp"
#include "nav_msgs/msg/detail/odometry__rosidl_typesupport_fastrtps_c.h"
#include "nav_msgs/msg/detail/odometry__rosidl_typesupport_fastrtps_cpp.hpp"
#include "nav_msgs/msg/odometry.h"
#include "nav_msgs/msg/odometry.hpp"
#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_typesupport_fastrtps_cpp/identifier.hpp"

extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_introspection_c__get_message_type_support_handle__nav_msgs__msg__Odometry();
extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_introspection_cpp__get_message_type_support_handle__nav_msgs__msg__Odometry();

namespace odometry
{

using loopback::side;

// The stand-in's C++ side exports its four functions but no handle; this record calls them.
inline const rosidl_message_type_support_t * cpp_handle()
{
  namespace ts = nav_msgs::msg::typesupport_fastrtps_cpp;
  using message = nav_msgs::msg::Odometry;
  static const message_type_support_callbacks_t record = {
    "nav_msgs::msg",
    "Odometry",
    [](const void * m, eprosima::fastcdr::Cdr & cdr) {
      return ts::cdr_serialize(*static_cast<const message *>(m), cdr);
    },
    [](eprosima::fastcdr::Cdr & cdr, void * m) {
      return ts::cdr_deserialize(cdr, *static_cast<message *>(m));
    },
    [](const void * m) {
      return static_cast<uint32_t>(ts::get_serialized_size(*static_cast<const message *>(m), 0));
    },
    [](char & bounds) {
      bool bounded = false;
      bool plain = false;
      const size_t size = ts::max_serialized_size_Odometry(bounded, plain, 0);
      bounds = plain     ? ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE
               : bounded ? ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE
                         : ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;
      return size;
    }};
  static const rosidl_message_type_support_t handle = {
    rosidl_typesupport_fastrtps_cpp::typesupport_identifier, &record,
    get_message_typesupport_handle_function};
  return &handle;
}

// Lives as long as the process: messages and data types refer to its storage.
inline const core_middleware::message_type & type(side s)
{
  static const core_middleware::message_type c = loopback::message_type_of(
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__nav_msgs__msg__Odometry(),
    rosidl_typesupport_introspection_c__get_message_type_support_handle__nav_msgs__msg__Odometry());
  static const core_middleware::message_type cpp = loopback::message_type_of(
    cpp_handle(),
    rosidl_typesupport_introspection_cpp__get_message_type_support_handle__nav_msgs__msg__Odometry());
  return s == side::c ? c : cpp;
}

// Every field away from its default, each covariance entry its own value.
inline nav_msgs::msg::Odometry sample()
{
  nav_msgs::msg::Odometry m;
  m.header.stamp.sec = -1700000000;
  m.header.stamp.nanosec = 999999999;
  m.header.frame_id = "odom";
  m.child_frame_id = "base_link_of_a_robot_with_a_long_name";
  m.pose.pose.position.x = 1.5;
  m.pose.pose.position.y = -2.25;
  m.pose.pose.position.z = 1e-300;
  m.pose.pose.orientation.x = 0.5;
  m.pose.pose.orientation.y = -0.5;
  m.pose.pose.orientation.z = 0.25;
  m.pose.pose.orientation.w = 0.625;
  m.twist.twist.linear.x = 3.0;
  m.twist.twist.linear.y = -4.0;
  m.twist.twist.linear.z = 5e10;
  m.twist.twist.angular.x = -0.125;
  m.twist.twist.angular.y = 7.0;
  m.twist.twist.angular.z = -8.5;
  for (size_t i = 0; i < 36; ++i) {
    m.pose.covariance[i] = 0.5 + static_cast<double>(i);
    m.twist.covariance[i] = -1.0 - static_cast<double>(i);
  }
  return m;
}

inline void assign(rosidl_runtime_c__String & to, const std::string & from)
{
  ASSERT_TRUE(rosidl_runtime_c__String__assign(&to, from.c_str()));
}

// Sets the message of side `s` at `to` from the C++ form.
inline void write(const nav_msgs::msg::Odometry & from, side s, void * to)
{
  if (s == side::cpp) {
    *static_cast<nav_msgs::msg::Odometry *>(to) = from;
    return;
  }
  auto & c = *static_cast<nav_msgs__msg__Odometry *>(to);
  c.header.stamp.sec = from.header.stamp.sec;
  c.header.stamp.nanosec = from.header.stamp.nanosec;
  assign(c.header.frame_id, from.header.frame_id);
  assign(c.child_frame_id, from.child_frame_id);
  const auto & p = from.pose.pose;
  c.pose.pose.position = {p.position.x, p.position.y, p.position.z};
  c.pose.pose.orientation = {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w};
  const auto & t = from.twist.twist;
  c.twist.twist.linear = {t.linear.x, t.linear.y, t.linear.z};
  c.twist.twist.angular = {t.angular.x, t.angular.y, t.angular.z};
  for (size_t i = 0; i < 36; ++i) {
    c.pose.covariance[i] = from.pose.covariance[i];
    c.twist.covariance[i] = from.twist.covariance[i];
  }
}

// The fields of the message of side `s` at `from`, read from its struct or class.
inline nav_msgs::msg::Odometry read(side s, const void * from)
{
  if (s == side::cpp) {
    return *static_cast<const nav_msgs::msg::Odometry *>(from);
  }
  const auto & c = *static_cast<const nav_msgs__msg__Odometry *>(from);
  nav_msgs::msg::Odometry m;
  m.header.stamp.sec = c.header.stamp.sec;
  m.header.stamp.nanosec = c.header.stamp.nanosec;
  m.header.frame_id.assign(c.header.frame_id.data, c.header.frame_id.size);
  m.child_frame_id.assign(c.child_frame_id.data, c.child_frame_id.size);
  const auto & p = c.pose.pose;
  m.pose.pose.position.x = p.position.x;
  m.pose.pose.position.y = p.position.y;
  m.pose.pose.position.z = p.position.z;
  m.pose.pose.orientation.x = p.orientation.x;
  m.pose.pose.orientation.y = p.orientation.y;
  m.pose.pose.orientation.z = p.orientation.z;
  m.pose.pose.orientation.w = p.orientation.w;
  const auto & t = c.twist.twist;
  m.twist.twist.linear.x = t.linear.x;
  m.twist.twist.linear.y = t.linear.y;
  m.twist.twist.linear.z = t.linear.z;
  m.twist.twist.angular.x = t.angular.x;
  m.twist.twist.angular.y = t.angular.y;
  m.twist.twist.angular.z = t.angular.z;
  for (size_t i = 0; i < 36; ++i) {
    m.pose.covariance[i] = c.pose.covariance[i];
    m.twist.covariance[i] = c.twist.covariance[i];
  }
  return m;
}

// Field by field, so that a failure names the field.
inline void expect_equal(const nav_msgs::msg::Odometry & got, const nav_msgs::msg::Odometry & want)
{
  EXPECT_EQ(got.header.stamp.sec, want.header.stamp.sec);
  EXPECT_EQ(got.header.stamp.nanosec, want.header.stamp.nanosec);
  EXPECT_EQ(got.header.frame_id, want.header.frame_id);
  EXPECT_EQ(got.child_frame_id, want.child_frame_id);
  EXPECT_EQ(got.pose.pose.position.x, want.pose.pose.position.x);
  EXPECT_EQ(got.pose.pose.position.y, want.pose.pose.position.y);
  EXPECT_EQ(got.pose.pose.position.z, want.pose.pose.position.z);
  EXPECT_EQ(got.pose.pose.orientation.x, want.pose.pose.orientation.x);
  EXPECT_EQ(got.pose.pose.orientation.y, want.pose.pose.orientation.y);
  EXPECT_EQ(got.pose.pose.orientation.z, want.pose.pose.orientation.z);
  EXPECT_EQ(got.pose.pose.orientation.w, want.pose.pose.orientation.w);
  EXPECT_EQ(got.pose.covariance, want.pose.covariance);
  EXPECT_EQ(got.twist.twist.linear.x, want.twist.twist.linear.x);
  EXPECT_EQ(got.twist.twist.linear.y, want.twist.twist.linear.y);
  EXPECT_EQ(got.twist.twist.linear.z, want.twist.twist.linear.z);
  EXPECT_EQ(got.twist.twist.angular.x, want.twist.twist.angular.x);
  EXPECT_EQ(got.twist.twist.angular.y, want.twist.twist.angular.y);
  EXPECT_EQ(got.twist.twist.angular.z, want.twist.twist.angular.z);
  EXPECT_EQ(got.twist.covariance, want.twist.covariance);
}

}  // namespace odometry

#endif  // ODOMETRY_HPP_
