// Sample content of every type, exercising each of its field kinds.
#ifndef SAMPLES_HPP_
#define SAMPLES_HPP_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "both_sides.hpp"

namespace both
{

// Flags 1 to 5 are each true in just one of a and b, so swapping two neighbours changes the bytes.
// Every samples() must return at least one message, because richest_sample() indexes the result
// without checking.
inline std::vector<event_core::cpp> event_core::samples()
{
  cpp a;
  a.flag_1 = a.flag_3 = a.flag_5 = true;
  cpp b;
  b.flag_2 = b.flag_4 = true;
  return {cpp{}, a, b};
}

inline std::vector<event_user::cpp> event_user::samples()
{
  cpp a;
  a.flag_1 = a.flag_4 = true;
  return {cpp{}, a};
}

inline std::vector<command_core::cpp> command_core::samples()
{
  cpp a;
  for (size_t i = 0; i < a.values.size(); ++i) {
    // Gives each element its own value, such as -3 at index 2. Index 0 becomes negative zero,
    // which equals 0 but has its sign bit set in the bytes.
    a.values[i] = -1.5f * static_cast<float>(i);
  }
  a.event.flag_2 = a.event.flag_5 = true;
  a.byte_1 = 0xff;
  return {cpp{}, a};
}

inline std::vector<command_user::cpp> command_user::samples()
{
  cpp a;
  a.odometry.header.stamp.sec = -3;
  a.odometry.header.stamp.nanosec = 999999999u;
  a.odometry.header.frame_id = "odom";
  a.odometry.child_frame_id = "base_link";
  a.odometry.pose.pose.position.y = 2.5;
  a.odometry.pose.pose.orientation.w = 1.0;
  a.odometry.pose.covariance[0] = 0.01;
  a.odometry.twist.twist.angular.z = -0.3;
  a.odometry.twist.covariance[35] = 0.2;
  a.event.flag_3 = true;
  return {cpp{}, a};
}

inline std::vector<robot_report::cpp> robot_report::samples()
{
  cpp a;
  a.robot_state = 3;
  a.robot_state_name = "walking";
  a.flag_1 = true;
  a.byte_1 = 0x80;
  a.active_command_source = 2;
  a.active_command_source_name = "joystick";
  a.flag_4 = a.flag_5 = a.flag_12 = true;
  a.values = {1.f, -2.f, 3.5f, 0.f, 1e-6f, -1e6f, 42.f, 0.25f};
  // CDR string lengths count bytes, not characters: these 13 characters take 18 bytes, and 19 with
  // the closing NUL.
  a.error_reason = "überhitzt: 温度";  // multi-byte UTF-8
  a.motor_pattern = {"FL", "", "rear-right ✓"};
  a.motor_pattern_ok = {true, false, true};
  a.motor_err = {"", "overcurrent"};
  a.battery_voltage = "48.2";
  a.battery_soc = "87";
  a.battery_current = "-3.1";
  a.battery_temperature = "31.5";
  a.battery_power = "-149";
  a.dof_pos = std::vector<float>(12, 0.5f);
  a.dof_vel = {1.f};
  a.dof_tau = {-1.f, 2.f};
  a.ang_vel = {0.f, 0.f, 1.f};
  a.proj_grav = {0.f, 0.f, -1.f};
  a.lin_vel = {0.1f, 0.2f, 0.3f};
  a.height_map = std::vector<float>(187, -0.125f);
  cpp b;
  b.motor_pattern_ok = {false};
  // With the NUL these take 2, 3, 4 and 5 bytes, so the padding up to the next 4-byte boundary is
  // 2, 1, 0 and 3: every case occurs.
  b.motor_err = {"a", "bb", "ccc", "dddd"};
  return {cpp{}, a, b};
}

inline std::vector<joint_safety::cpp> joint_safety::samples()
{
  cpp a;
  a.float_1 = 1.f;
  a.float_2 = -2.f;
  a.float_3 = 3.f;
  a.float_4 = 1e30f;
  return {cpp{}, a};
}

inline std::vector<motor_safety_rule::cpp> motor_safety_rule::samples()
{
  cpp a;
  a.motor_id = 11;
  a.joint_safety.float_1 = 0.5f;
  a.joint_safety.float_4 = -7.f;
  return {cpp{}, a};
}

inline std::vector<imu_safety_rule::cpp> imu_safety_rule::samples()
{
  cpp a;
  a.int_1 = -123456;
  a.flag_1 = true;
  a.float_1 = 9.81f;
  return {cpp{}, a};
}

inline std::vector<request::cpp> request::samples()
{
  cpp a;
  a.robot_motor_ids = {0, 1, 2, 255};
  a.robot_motor_kp = {20.f, 20.f, 25.f};
  a.robot_motor_kd = {0.5f};
  a.robot_max_torque_nm = {33.5f, 33.5f};
  a.int_1 = -1;
  a.int_8 = 8;
  a.float_2 = 0.2f;
  a.values_1[7] = 7.f;
  a.values_2[0] = -1.f;
  // Neither this value nor the next survives a detour through float: a third loses digits, and
  // -1e300 is out of range.
  a.double_1 = 1.0 / 3.0;
  a.double_2 = -1e300;
  a.flag_1 = true;
  a.int_9 = 9;
  a.int_14 = 2147483647;
  a.values_3[3] = 3.f;
  a.values_4[4] = 4.f;
  a.float_7 = 7.7f;
  a.wma_weights = {0.5f, 0.3f, 0.2f};
  a.safety_motor_rules.resize(2);
  a.safety_motor_rules[0].motor_id = 4;
  a.safety_motor_rules[1].joint_safety.float_3 = 2.f;
  a.safety_imu_rules.resize(3);
  // The rules are marked at different indexes and the others keep their defaults, so elements that
  // change places show.
  a.safety_imu_rules[2].int_1 = -5;
  a.safety_imu_rules[2].flag_1 = true;
  a.safety_imu_rules[1].float_1 = 0.75f;
  cpp b;
  b.safety_imu_rules.resize(1);
  return {cpp{}, a, b};
}

inline std::vector<response::cpp> response::samples()
{
  cpp a;
  a.success = true;
  a.reason = "applied";
  cpp b;
  b.reason = "kp out of range: 1e9 > 500";
  return {cpp{}, a, b};
}

// Every type, for typed test suites.
using all_types = ::testing::Types<
  event_core, event_user, command_core, command_user, robot_report, joint_safety, motor_safety_rule,
  imu_safety_rule, request, response>;

struct type_names
{
  template <class T>
  static std::string GetName(int)
  {
    return T::name;
  }
};

// Calls f with a value of each of the types, in order.
template <class... T, class F>
void each_type(::testing::Types<T...>, F && f)
{
  (f(T{}), ...);
}

// The type's sample with the most bytes, to fill messages that already hold storage.
template <class T>
const typename T::cpp & richest_sample()
{
  // Worked out on the first call for each type and kept until the program ends, so callers may
  // hold the reference.
  static const typename T::cpp richest = [] {
    const auto samples = T::samples();
    size_t best = 0;
    size_t best_size = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const size_t size = write_via_record(T::cpp_handle(), &samples[i], 0).size();
      // On a tie the later sample wins. Where all samples of a type have the same length, this
      // picks the last one, which has fields set, and not the default message at index 0.
      if (size >= best_size) {
        best = i;
        best_size = size;
      }
    }
    // Returns a copy, since the vector ends with the lambda.
    return samples[best];
  }();
  return richest;
}

}  // namespace both

#endif  // SAMPLES_HPP_
