// The messages that the benchmarks measure, and their bytes as a record writes them.
#ifndef SUBJECTS_HPP_
#define SUBJECTS_HPP_

#include <numeric>
#include <string>
#include <vector>

#include "core/msg/command_core.hpp"
#include "core/msg/robot_report.hpp"
#include "core/srv/dynamic_param.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace subjects
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

// The 12-joint report of a walking robot, with an empty height map unless one is asked for.
inline core::msg::RobotReport robot_report(size_t height_map = 0)
{
  core::msg::RobotReport r;
  r.robot_state = 3;
  r.robot_state_name = "walking";
  r.active_command_source = 1;
  r.active_command_source_name = "remote";
  r.values = {0.f, 0.f, 0.3f, 1.f, 0.f, 0.f, 0.f, 9.81f};
  const char * legs[] = {"FR", "FL", "RR", "RL"};
  for (const char * leg : legs) {
    for (const char * joint : {"_hip", "_thigh", "_calf"}) {
      r.motor_pattern.push_back(std::string(leg) + joint);
    }
  }
  r.motor_pattern_ok.assign(12, true);
  r.battery_voltage = "25.2";
  r.battery_soc = "81";
  r.battery_current = "-4.7";
  r.battery_temperature = "33.0";
  r.battery_power = "-118";
  r.dof_pos = r.dof_vel = r.dof_tau = std::vector<float>(12, 0.5f);
  r.ang_vel = r.proj_grav = r.lin_vel = std::vector<float>(3, 1.f);
  r.height_map.resize(height_map);
  std::iota(r.height_map.begin(), r.height_map.end(), 0.f);
  return r;
}

inline core::srv::DynamicParam_Request request(size_t rules)
{
  core::srv::DynamicParam_Request r;
  r.robot_motor_ids = std::vector<uint8_t>(12, 1);
  r.robot_motor_kp = r.robot_motor_kd = r.robot_max_torque_nm = std::vector<float>(12, 20.f);
  r.wma_weights = {0.5f, 0.3f, 0.2f};
  r.safety_motor_rules.resize(rules);
  r.safety_imu_rules.resize(rules);
  for (size_t i = 0; i < rules; ++i) {
    r.safety_motor_rules[i].motor_id = static_cast<uint8_t>(i % 12);
    r.safety_motor_rules[i].joint_safety.float_4 = 33.5f;
    r.safety_imu_rules[i].int_1 = static_cast<int32_t>(i);
  }
  return r;
}

inline core::srv::DynamicParam_Response response()
{
  core::srv::DynamicParam_Response r;
  r.success = true;
  r.reason = "applied to 12 motors";
  return r;
}

inline core::msg::CommandCore command_core()
{
  core::msg::CommandCore c;
  c.values.fill(0.25f);
  c.byte_1 = 7;
  return c;
}

// The bytes of a C++ message, as its record writes them.
template <class T>
std::vector<char> bytes_of(const T & m, const message_type_support_callbacks_t & record)
{
  std::vector<char> out(record.get_serialized_size(&m));
  FastBuffer buffer(out.data(), out.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
  record.cdr_serialize(&m, cdr);
  return out;
}

}  // namespace subjects

#endif  // SUBJECTS_HPP_
