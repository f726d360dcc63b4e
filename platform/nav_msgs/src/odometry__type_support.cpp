// Fast-CDR type support of nav_msgs/Odometry for the C++ message classes.
#include <array>
#include <string>

#include "nav_msgs/msg/detail/odometry__rosidl_typesupport_fastrtps_cpp.hpp"
#include "odometry_size.hpp"

namespace
{

using eprosima::fastcdr::Cdr;

void write_point(Cdr & cdr, const geometry_msgs::msg::Point & p) { cdr << p.x << p.y << p.z; }
void write_vector(Cdr & cdr, const geometry_msgs::msg::Vector3 & v) { cdr << v.x << v.y << v.z; }
void read_point(Cdr & cdr, geometry_msgs::msg::Point & p) { cdr >> p.x >> p.y >> p.z; }
void read_vector(Cdr & cdr, geometry_msgs::msg::Vector3 & v) { cdr >> v.x >> v.y >> v.z; }

}  // namespace

namespace nav_msgs
{
namespace msg
{
namespace typesupport_fastrtps_cpp
{

bool cdr_serialize(const nav_msgs::msg::Odometry & m, eprosima::fastcdr::Cdr & cdr)
{
  cdr << m.header.stamp.sec << m.header.stamp.nanosec;
  cdr << m.header.frame_id.c_str() << m.child_frame_id.c_str();
  write_point(cdr, m.pose.pose.position);
  const auto & q = m.pose.pose.orientation;
  cdr << q.x << q.y << q.z << q.w;
  cdr.serializeArray(m.pose.covariance.data(), m.pose.covariance.size());
  write_vector(cdr, m.twist.twist.linear);
  write_vector(cdr, m.twist.twist.angular);
  cdr.serializeArray(m.twist.covariance.data(), m.twist.covariance.size());
  return true;
}

bool cdr_deserialize(eprosima::fastcdr::Cdr & cdr, nav_msgs::msg::Odometry & m)
{
  cdr >> m.header.stamp.sec >> m.header.stamp.nanosec;
  cdr >> m.header.frame_id >> m.child_frame_id;
  read_point(cdr, m.pose.pose.position);
  auto & q = m.pose.pose.orientation;
  cdr >> q.x >> q.y >> q.z >> q.w;
  cdr.deserializeArray(m.pose.covariance.data(), m.pose.covariance.size());
  read_vector(cdr, m.twist.twist.linear);
  read_vector(cdr, m.twist.twist.angular);
  cdr.deserializeArray(m.twist.covariance.data(), m.twist.covariance.size());
  return true;
}

size_t get_serialized_size(const nav_msgs::msg::Odometry & m, size_t current_alignment)
{
  return nav_msgs_fastcdr::odometry_size(
    m.header.frame_id.size(), m.child_frame_id.size(), current_alignment);
}

size_t max_serialized_size_Odometry(bool & full_bounded, bool & is_plain, size_t current_alignment)
{
  // Two unbounded strings: the figure is that of empty strings.
  full_bounded = false;
  is_plain = false;
  return nav_msgs_fastcdr::odometry_size(0, 0, current_alignment);
}

}  // namespace typesupport_fastrtps_cpp
}  // namespace msg
}  // namespace nav_msgs
