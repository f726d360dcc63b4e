#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/c_message.hpp"
#include "samples.hpp"

namespace
{

template <class T>
using c_message = cdr_test::c_message<typename T::c, T::init, T::fini>;

// Reads what the C++ side wrote for a sample into a C struct.
template <class T>
void read_into_c(const typename T::cpp & m, typename T::c & c)
{
  const auto bytes = both::write_via_record(T::cpp_handle(), &m, 0);
  ASSERT_TRUE(both::read_via_record(T::c_handle(), bytes, 0, &c));
}

std::string text(const rosidl_runtime_c__String & s) { return std::string(s.data, s.size); }

TEST(CValues, CommandCoreFieldByField)
{
  const auto m = both::command_core::samples()[1];
  c_message<both::command_core> c;
  read_into_c<both::command_core>(m, *c);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(c->values[i], m.values[i]);
  }
  EXPECT_FALSE(c->event.flag_1);
  EXPECT_TRUE(c->event.flag_2);
  EXPECT_TRUE(c->event.flag_5);
  EXPECT_EQ(c->byte_1, 0xff);
}

TEST(CValues, CommandUserOdometryAndEvent)
{
  const auto m = both::command_user::samples()[1];
  c_message<both::command_user> c;
  read_into_c<both::command_user>(m, *c);
  EXPECT_EQ(c->odometry.header.stamp.sec, -3);
  EXPECT_EQ(text(c->odometry.header.frame_id), "odom");
  EXPECT_EQ(text(c->odometry.child_frame_id), "base_link");
  EXPECT_EQ(c->odometry.twist.covariance[35], 0.2);
  EXPECT_TRUE(c->event.flag_3);
  EXPECT_FALSE(c->event.flag_4);
}

TEST(CValues, RobotReportStringsAndSequences)
{
  const auto m = both::robot_report::samples()[1];
  c_message<both::robot_report> c;
  read_into_c<both::robot_report>(m, *c);
  EXPECT_EQ(c->robot_state, 3);
  EXPECT_EQ(text(c->robot_state_name), "walking");
  EXPECT_EQ(text(c->error_reason), m.error_reason);
  ASSERT_EQ(c->motor_pattern.size, 3u);
  EXPECT_EQ(text(c->motor_pattern.data[2]), "rear-right ✓");
  EXPECT_EQ(text(c->motor_pattern.data[1]), "");
  ASSERT_EQ(c->motor_pattern_ok.size, 3u);
  EXPECT_TRUE(c->motor_pattern_ok.data[0]);
  EXPECT_FALSE(c->motor_pattern_ok.data[1]);
  ASSERT_EQ(c->motor_err.size, 2u);
  EXPECT_EQ(text(c->motor_err.data[1]), "overcurrent");
  EXPECT_EQ(text(c->battery_power), "-149");
  ASSERT_EQ(c->height_map.size, 187u);
  EXPECT_EQ(c->height_map.data[186], -0.125f);
  ASSERT_EQ(c->dof_tau.size, 2u);
  EXPECT_EQ(c->dof_tau.data[1], 2.f);
}

TEST(CValues, RequestRulesAndTables)
{
  const auto m = both::request::samples()[1];
  c_message<both::request> c;
  read_into_c<both::request>(m, *c);
  ASSERT_EQ(c->robot_motor_ids.size, 4u);
  EXPECT_EQ(c->robot_motor_ids.data[3], 255);
  ASSERT_EQ(c->robot_max_torque_nm.size, 2u);
  EXPECT_EQ(c->double_1, 1.0 / 3.0);
  EXPECT_EQ(c->int_14, 2147483647);
  ASSERT_EQ(c->safety_motor_rules.size, 2u);
  EXPECT_EQ(c->safety_motor_rules.data[0].motor_id, 4);
  EXPECT_EQ(c->safety_motor_rules.data[1].joint_safety.float_3, 2.f);
  ASSERT_EQ(c->safety_imu_rules.size, 3u);
  EXPECT_EQ(c->safety_imu_rules.data[2].int_1, -5);
  EXPECT_TRUE(c->safety_imu_rules.data[2].flag_1);
  EXPECT_EQ(c->safety_imu_rules.data[1].float_1, 0.75f);
}

TEST(CValues, ResponseReason)
{
  const auto m = both::response::samples()[2];
  c_message<both::response> c;
  read_into_c<both::response>(m, *c);
  EXPECT_FALSE(c->success);
  EXPECT_EQ(text(c->reason), "kp out of range: 1e9 > 500");
}

}  // namespace
