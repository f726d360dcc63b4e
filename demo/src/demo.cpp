// Writes messages through the C++ callbacks records, prints their bytes, sizes and bounds, and
// reads them back through the C records.
#include <cstdio>
#include <string>
#include <vector>

#include "core/msg/command_core.h"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/robot_report.h"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace
{

using rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle;

const message_type_support_callbacks_t & record_of(const rosidl_message_type_support_t * handle)
{
  return *static_cast<const message_type_support_callbacks_t *>(handle->data);
}

// Serializes through the record and prints the bytes; returns them.
std::vector<char> show(const rosidl_message_type_support_t * handle, const void * message)
{
  const auto & record = record_of(handle);
  char bounds = 0;
  const size_t max_size = record.max_serialized_size(bounds);
  const uint32_t size = record.get_serialized_size(message);

  std::vector<char> storage(size);
  eprosima::fastcdr::FastBuffer buffer(storage.data(), storage.size());
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
  record.cdr_serialize(message, cdr);

  // An unbounded type's figure is its size with every string and sequence empty: no maximum.
  const std::string limit =
    (bounds & ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE) != 0
      ? "maximum size " + std::to_string(max_size)
      : "unbounded (" + std::to_string(max_size) + " bytes with every string and sequence empty)";
  std::printf(
    "%s::%s: %u bytes, %s, bounds code %d\n", record.message_namespace_, record.message_name_, size,
    limit.c_str(), bounds);
  const size_t written = cdr.getSerializedDataLength();
  for (size_t i = 0; i < written; ++i) {
    std::printf(
      "%02x%s", static_cast<unsigned char>(storage[i]),
      (i % 16 == 15 || i + 1 == written) ? "\n" : " ");
  }
  std::printf("\n");
  storage.resize(written);
  return storage;
}

bool read_back(const rosidl_message_type_support_t * handle, std::vector<char> & bytes, void * m)
{
  eprosima::fastcdr::FastBuffer buffer(bytes.data(), bytes.size());
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
  return record_of(handle).cdr_deserialize(cdr, m);
}

const char * yes_no(bool b) { return b ? "true" : "false"; }

std::string text(const rosidl_runtime_c__String & s) { return std::string(s.data, s.size); }

void print_floats(const char * name, const float * data, size_t size)
{
  std::printf("  %-20s [", name);
  for (size_t i = 0; i < size; ++i) {
    std::printf("%s%g", i ? ", " : "", data[i]);
  }
  std::printf("]\n");
}

void command_core_demo()
{
  core::msg::CommandCore command;
  for (size_t i = 0; i < command.values.size(); ++i) {
    command.values[i] = 0.5f * static_cast<float>(i);
  }
  command.event.flag_1 = true;
  command.event.flag_3 = true;
  command.byte_1 = 0x2a;
  auto bytes = show(get_message_type_support_handle<core::msg::CommandCore>(), &command);

  core__msg__CommandCore c;
  core__msg__CommandCore__init(&c);
  const bool ok = read_back(
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__msg__CommandCore(), bytes,
    &c);
  std::printf("read by the C side: %s\n", ok ? "ok" : "refused");
  print_floats("values", c.values, 8);
  std::printf(
    "  %-20s %s %s %s %s %s\n", "event.flag_1..5", yes_no(c.event.flag_1), yes_no(c.event.flag_2),
    yes_no(c.event.flag_3), yes_no(c.event.flag_4), yes_no(c.event.flag_5));
  std::printf("  %-20s %u\n\n", "byte_1", c.byte_1);
  core__msg__CommandCore__fini(&c);
}

void command_user_demo()
{
  core::msg::CommandUser user;
  user.odometry.header.stamp.sec = 1700000000;
  user.odometry.header.frame_id = "odom";
  user.odometry.child_frame_id = "base_link";
  user.odometry.pose.pose.position.x = 1.25;
  user.odometry.pose.pose.orientation.w = 1.0;
  user.odometry.twist.twist.linear.x = 0.4;
  user.event.flag_2 = true;
  show(get_message_type_support_handle<core::msg::CommandUser>(), &user);
}

// The report of a robot with twelve joints.
void robot_report_demo()
{
  core::msg::RobotReport r;
  r.robot_state = 2;
  r.robot_state_name = "standing";
  r.flag_1 = true;
  r.active_command_source = 1;
  r.active_command_source_name = "remote";
  r.values = {0.f, 0.f, 0.3f, 1.f, 0.f, 0.f, 0.f, 9.81f};
  r.error_reason = "";
  const char * legs[] = {"FR", "FL", "RR", "RL"};
  for (const char * leg : legs) {
    r.motor_pattern.push_back(std::string(leg) + "_hip");
    r.motor_pattern.push_back(std::string(leg) + "_thigh");
    r.motor_pattern.push_back(std::string(leg) + "_calf");
  }
  r.motor_pattern_ok.assign(12, true);
  r.motor_pattern_ok[7] = false;
  r.motor_err = {"FL_thigh: encoder timeout"};
  r.battery_voltage = "25.2";
  r.battery_soc = "81";
  r.battery_current = "-4.7";
  r.battery_temperature = "33.0";
  r.battery_power = "-118";
  for (int j = 0; j < 12; ++j) {
    r.dof_pos.push_back(j % 3 == 0 ? 0.f : (j % 3 == 1 ? 0.8f : -1.5f));
    r.dof_vel.push_back(0.01f * static_cast<float>(j));
    r.dof_tau.push_back(j % 3 == 2 ? -6.f : 1.5f);
  }
  r.ang_vel = {0.f, 0.f, 0.02f};
  r.proj_grav = {0.f, 0.f, -1.f};
  r.lin_vel = {0.1f, 0.f, 0.f};
  auto bytes = show(get_message_type_support_handle<core::msg::RobotReport>(), &r);

  core__msg__RobotReport c;
  core__msg__RobotReport__init(&c);
  const bool ok = read_back(
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__msg__RobotReport(), bytes,
    &c);
  std::printf("read by the C side: %s\n", ok ? "ok" : "refused");
  std::printf("  %-20s %u (%s)\n", "robot_state", c.robot_state, text(c.robot_state_name).c_str());
  std::printf(
    "  %-20s %u (%s)\n", "command source", c.active_command_source,
    text(c.active_command_source_name).c_str());
  std::printf("  %-20s", "motor_pattern");
  for (size_t i = 0; i < c.motor_pattern.size; ++i) {
    std::printf(
      " %s%s", text(c.motor_pattern.data[i]).c_str(), c.motor_pattern_ok.data[i] ? "" : "(!)");
  }
  std::printf("\n");
  for (size_t i = 0; i < c.motor_err.size; ++i) {
    std::printf("  %-20s %s\n", "motor_err", text(c.motor_err.data[i]).c_str());
  }
  std::printf(
    "  %-20s %s V, %s %%, %s A, %s C, %s W\n", "battery", text(c.battery_voltage).c_str(),
    text(c.battery_soc).c_str(), text(c.battery_current).c_str(),
    text(c.battery_temperature).c_str(), text(c.battery_power).c_str());
  print_floats("dof_pos", c.dof_pos.data, c.dof_pos.size);
  print_floats("dof_vel", c.dof_vel.data, c.dof_vel.size);
  print_floats("dof_tau", c.dof_tau.data, c.dof_tau.size);
  print_floats("ang_vel", c.ang_vel.data, c.ang_vel.size);
  print_floats("proj_grav", c.proj_grav.data, c.proj_grav.size);
  print_floats("lin_vel", c.lin_vel.data, c.lin_vel.size);
  print_floats("height_map", c.height_map.data, c.height_map.size);
  core__msg__RobotReport__fini(&c);
}

}  // namespace

int main()
{
  robot_report_demo();
  command_core_demo();
  command_user_demo();
  return 0;
}
