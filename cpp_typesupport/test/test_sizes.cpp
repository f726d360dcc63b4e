/*
 * Checks the size arithmetic of the typed functions against independent figures. Maximum sizes and
 * their two flags are compared with a formula per type, at start positions 0 to 7. Actual sizes
 * are compared with the bytes that serializing really writes from the same position, for default
 * and filled messages. Eight positions are enough because the widest wire alignment is 8, so
 * padding repeats from there.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/stream.hpp"
#include "core/msg/command_user.h"
#include "nav_msgs/msg/odometry.h"
#include "typed_functions.hpp"
#include "walks.hpp"

namespace
{

namespace ts = core::msg::typesupport_fastrtps_cpp;
namespace srv_ts = core::srv::typesupport_fastrtps_cpp;

// Padding needed to bring position a to a multiple of 4: 5 gives 3. The outer remainder turns the
// 4 of an aligned position into 0.
size_t pad4(size_t a) { return (4 - a % 4) % 4; }

struct expected_max_size
{
  size_t size;
  bool bounded;
  bool plain;
};

struct max_size_case
{
  const char * type;
  size_t (*max_size)(bool &, bool &, size_t);
  expected_max_size (*expected)(size_t alignment);
};

// Serves as the expected base for CommandUser, so that row checks only what follows the odometry;
// the figure itself is pinned to 704 in a test of its own.
size_t odometry_max(size_t a)
{
  bool bounded;
  bool plain;
  return nav_msgs::msg::typesupport_fastrtps_cpp::max_serialized_size_Odometry(bounded, plain, a);
}

const max_size_case max_size_cases[] = {
  {"EventCore", &ts::max_serialized_size_EventCore,
   [](size_t) {
     return expected_max_size{5, true, true};
   }},
  {"EventUser", &ts::max_serialized_size_EventUser,
   [](size_t) {
     return expected_max_size{4, true, true};
   }},
  {"CommandCore", &ts::max_serialized_size_CommandCore,
   [](size_t a) {
     // Plain holds only where no leading padding is needed. From position 1 the size is 3 + 38 =
     // 41 and the type is bounded but not plain.
     return expected_max_size{pad4(a) + 38, true, pad4(a) == 0};
   }},
  {"CommandUser", &ts::max_serialized_size_CommandUser,
   [](size_t a) {
     return expected_max_size{odometry_max(a) + 4, false, false};
   }},
  {"RobotReport", &ts::max_serialized_size_RobotReport,
   [](size_t a) {
     // The leading bytes absorb the misalignment, so starts 0 to 3 all end at 148: from 1 the size
     // is 147, from 3 it is 145.
     return expected_max_size{148 - a % 4, false, false};
   }},
  {"JointSafety", &ts::max_serialized_size_JointSafety,
   [](size_t a) {
     return expected_max_size{pad4(a) + 16, true, pad4(a) == 0};
   }},
  {"MotorSafetyRule", &ts::max_serialized_size_MotorSafetyRule,
   [](size_t a) {
     // The id byte comes first and the floats are aligned after it: 1 + 3 + 16 = 20 from position
     // 0, but 1 + 0 + 16 = 17 from position 3.
     return expected_max_size{1 + pad4(a + 1) + 16, true, false};
   }},
  {"ImuSafetyRule", &ts::max_serialized_size_ImuSafetyRule,
   [](size_t a) {
     return expected_max_size{pad4(a) + 12, true, pad4(a) == 0};
   }},
  {"DynamicParam_Request", &srv_ts::max_serialized_size_DynamicParam_Request,
   [](size_t a) {
     // This type depends on the position modulo 8, not 4. Starts 1 to 7 all end at 268, which is 8
     // + 260: 1 + 267, 2 + 266, up to 7 + 261.
     const size_t by_mod8[] = {260, 267, 266, 265, 264, 263, 262, 261};
     return expected_max_size{by_mod8[a % 8], false, false};
   }},
  {"DynamicParam_Response", &srv_ts::max_serialized_size_DynamicParam_Response,
   [](size_t a) {
     return expected_max_size{pad4(a + 1) + 6, false, false};
   }},
};

class MaximumSize : public ::testing::TestWithParam<max_size_case>
{};

TEST_P(MaximumSize, SizeAndBothFlagsAtEveryAlignment)
{
  const auto & c = GetParam();
  for (size_t a = 0; a < 8; ++a) {
    SCOPED_TRACE("alignment " + std::to_string(a));
    // Start from the opposite of the expected flags: both are outputs only.
    const expected_max_size e = c.expected(a);
    bool bounded = !e.bounded;
    bool plain = !e.plain;
    EXPECT_EQ(c.max_size(bounded, plain, a), e.size);
    EXPECT_EQ(bounded, e.bounded);
    EXPECT_EQ(plain, e.plain);
  }
}

INSTANTIATE_TEST_SUITE_P(
  AllMessageTypes, MaximumSize, ::testing::ValuesIn(max_size_cases),
  [](const auto & info) { return std::string(info.param.type); });

// On the wire the stamp and two empty strings end at 21, padded to 24, and 85 doubles add 680,
// which makes 704. In memory the C++ struct is 16 bytes larger than the C one, 8 for each of its
// two strings. In both languages the event of CommandUser starts right where the odometry ends.
TEST(MaximumSize, OdometryFiguresOfTheStandardLayout)
{
  // Header stamp 8, two empty strings, 13 doubles and two covariance blocks of 36.
  EXPECT_EQ(odometry_max(0), 704u);
  EXPECT_EQ(sizeof(nav_msgs::msg::Odometry), 752u);
  EXPECT_EQ(sizeof(nav_msgs__msg__Odometry), 736u);
  EXPECT_EQ(offsetof(core__msg__CommandUser, event), 736u);
  EXPECT_EQ(cdr_wire::member_offset(&core::msg::CommandUser::event), 752u);
}

// Serialized size at alignment a equals the bytes that serializing from position a writes.
template <class T>
void expect_size_matches_bytes_written(const T & m)
{
  for (size_t a = 0; a < 8; ++a) {
    SCOPED_TRACE("alignment " + std::to_string(a));
    cdr_test::stream s;
    s.at(a);
    EXPECT_TRUE(brackwater::typed_functions<T>::serialize(m, s.cdr));
    // The size is relative to the start while the stream's position is absolute, so a is
    // subtracted.
    EXPECT_EQ(brackwater::typed_functions<T>::serialized_size(m, a), s.position() - a);
  }
}

core::msg::RobotReport sample_report()
{
  core::msg::RobotReport r;
  r.robot_state_name = "walking";
  r.error_reason = "e";
  // Lengths 2, 0 and 5 take 7, 5 and 10 bytes with count and NUL, so the padding before the
  // following string differs each time.
  r.motor_pattern = {"ab", "", "cdefg"};
  r.motor_pattern_ok = {true, false, true};
  r.motor_err = {"x"};
  r.battery_voltage = "48.1";
  r.battery_power = "312";
  r.dof_pos = {1.f, 2.f, 3.f};
  r.lin_vel = {0.5f};
  r.height_map = std::vector<float>(17, 0.25f);
  return r;
}

core::srv::DynamicParam_Request sample_request()
{
  core::srv::DynamicParam_Request r;
  r.robot_motor_ids = {1, 2, 3};
  r.robot_motor_kp = {1.f};
  r.wma_weights = {0.1f, 0.2f};
  // Default rules are enough here, since a rule's size does not depend on its values.
  r.safety_motor_rules.resize(2);
  r.safety_imu_rules.resize(3);
  return r;
}

TEST(SerializedSize, EqualsBytesWrittenAtEveryAlignment)
{
  core::msg::CommandUser command_user;
  command_user.odometry.header.frame_id = "odom";
  command_user.odometry.child_frame_id = "base_link";
  core::srv::DynamicParam_Response response;
  response.reason = "accepted";

  expect_size_matches_bytes_written(core::msg::EventCore{});
  expect_size_matches_bytes_written(core::msg::EventUser{});
  expect_size_matches_bytes_written(core::msg::CommandCore{});
  expect_size_matches_bytes_written(command_user);
  expect_size_matches_bytes_written(core::msg::RobotReport{});
  expect_size_matches_bytes_written(sample_report());
  expect_size_matches_bytes_written(core::msg::JointSafety{});
  expect_size_matches_bytes_written(core::msg::MotorSafetyRule{});
  expect_size_matches_bytes_written(core::msg::ImuSafetyRule{});
  expect_size_matches_bytes_written(core::srv::DynamicParam_Request{});
  expect_size_matches_bytes_written(sample_request());
  expect_size_matches_bytes_written(response);
}

TEST(SerializedSize, FixedTypesDoNotDependOnContent)
{
  core::msg::CommandCore command;
  command.values.fill(3.5f);
  command.byte_1 = 200;
  for (size_t a = 0; a < 8; ++a) {
    EXPECT_EQ(ts::get_serialized_size(core::msg::EventCore{}, a), 5u);
    EXPECT_EQ(ts::get_serialized_size(core::msg::EventUser{}, a), 4u);
    EXPECT_EQ(ts::get_serialized_size(command, a), pad4(a) + 38);
  }
}

// The four event bytes need no alignment, so they add exactly 4 wherever the odometry ends.
TEST(SerializedSize, CommandUserIsOdometryPlusFourEventBytes)
{
  core::msg::CommandUser m;
  m.odometry.header.frame_id = "map";
  m.odometry.child_frame_id = "base";
  for (size_t a = 0; a < 8; ++a) {
    EXPECT_EQ(
      ts::get_serialized_size(m, a),
      nav_msgs::msg::typesupport_fastrtps_cpp::get_serialized_size(m.odometry, a) + 4);
  }
  // The stamp ends at 8, "map" at 16 and "base" at 25; padding to 32, 680 bytes of doubles and 4
  // event bytes make 716.
  EXPECT_EQ(ts::get_serialized_size(m, 0), 716u);
}

}  // namespace
