/*
 * Pins the wire form of the robot report and how the C and C++ sides treat odd or damaged data.
 * Reports are mostly built in C++, written through the C++ record and read into a C message, so
 * the C++ bytes are the reference for the C side. The numeric offsets depend on the lengths of the
 * strings and sequences in front of them, so a longer text early in the report moves what follows.
 * The failure tests look at the error, at where the stream stopped and at what the message still
 * holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr_test_support/c_message.hpp"
#include "cdr_test_support/stderr_capture.hpp"
#include "fastcdr/exceptions/BadParamException.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"
#include "rosidl_runtime_c/primitives_sequence_functions.h"
#include "rosidl_runtime_c/string_functions.h"
#include "samples.hpp"

namespace
{

using cdr_test::from_hex;
using cdr_test::to_hex;
using eprosima::fastcdr::exception::BadParamException;
using eprosima::fastcdr::exception::NotEnoughMemoryException;
using report = both::robot_report;
using c_report = cdr_test::c_message<report::c, report::init, report::fini>;

// The scalars get distinct values, and flags 3, 6, 8 and 10 stay false, so that many swaps of
// neighbouring fields would show in the bytes. Strings and sequences stay empty, which keeps the
// offsets fixed.
report::cpp empty_report_with_scalars()
{
  report::cpp r;
  r.robot_state = 5;
  r.flag_1 = true;
  r.byte_1 = 7;
  r.active_command_source = 9;
  r.flag_2 = true;
  r.flag_4 = true;
  r.values[0] = 1.0f;
  r.flag_5 = r.flag_7 = r.flag_9 = r.flag_11 = r.flag_12 = true;
  return r;
}

// The empty report at alignment 0, with the padding as the stream leaves it (zero here).
const std::string empty_report_bytes =
  "05 00 00 00"     // robot_state, gap
  "01 00 00 00 00"  // robot_state_name
  "01 07 09"        // flag_1, byte_1, active_command_source
  "01 00 00 00 00"  // active_command_source_name
  "01 00 01"        // flag_2 to flag_4
  "00 00 80 3f"     // values
  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
  "01 00 01 00 01 00 01 01"              // flag_5 to flag_12
  "01 00 00 00 00 00 00 00"              // error_reason, gap
  "00 00 00 00 00 00 00 00 00 00 00 00"  // motor_pattern, motor_pattern_ok, motor_err
  "01 00 00 00 00 00 00 00"              // battery_voltage, gap
  "01 00 00 00 00 00 00 00"              // battery_soc, gap
  "01 00 00 00 00 00 00 00"              // battery_current, gap
  "01 00 00 00 00 00 00 00"              // battery_temperature, gap
  "01 00 00 00 00 00 00 00"              // battery_power, gap
  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST(RobotReportLayout, EmptyReportLiesAsTheLayoutTableShowsOnBothSides)
{
  const auto r = empty_report_with_scalars();
  const auto from_cpp = both::write_via_record(report::cpp_handle(), &r, 0);
  EXPECT_EQ(from_cpp.size(), 148u);
  // The literal pieces join without a space between them, so the text goes through from_hex and
  // to_hex to get the same spacing as the written bytes.
  EXPECT_EQ(to_hex(from_cpp), to_hex(from_hex(empty_report_bytes)));

  c_report c;
  ASSERT_TRUE(both::read_via_record(report::c_handle(), from_cpp, 0, &*c));
  EXPECT_EQ(to_hex(both::write_via_record(report::c_handle(), &*c, 0)), to_hex(from_cpp));
}

TEST(RobotReportSize, EmptyReportAtAlignmentsZeroToFour)
{
  // Only the gap after the one-byte robot_state depends on the start: at alignment 1 it is 2 bytes
  // instead of 3, giving 147. From the first string length on, fields lie at the same multiples of
  // 4, and alignment 4 repeats alignment 0.
  const size_t expected[] = {148, 147, 146, 145, 148};
  c_report c;
  for (size_t a = 0; a < 5; ++a) {
    EXPECT_EQ(report::cpp_size(report::cpp{}, a), expected[a]);
    EXPECT_EQ(report::c_size(*c, a), expected[a]);
    // Both start as true, so finding them false shows that c_max cleared them. Its result equals
    // the empty report's size, because strings and sequences without a bound add no content to it.
    bool bounded = true;
    bool plain = true;
    EXPECT_EQ(report::c_max(bounded, plain, a), 148 - a % 4);
    EXPECT_FALSE(bounded);
    EXPECT_FALSE(plain);
  }
}

report::cpp example_report()
{
  report::cpp r;
  r.robot_state_name = "walking";
  r.active_command_source_name = "joystick";
  r.motor_pattern = {"ab", "cd"};
  r.motor_pattern_ok = {true, false};
  r.battery_voltage = "24.9";
  r.battery_soc = "80";
  r.battery_current = "1.5";
  r.battery_temperature = "30.5";
  r.battery_power = "37.3";
  r.dof_pos = r.dof_vel = r.dof_tau = std::vector<float>(12, 1.f);
  r.ang_vel = r.proj_grav = r.lin_vel = std::vector<float>(3, 2.f);
  return r;
}

// The texts and elements shift the gaps as well as adding bytes. For example, "ab" takes 4 + 3
// bytes and 1 of padding before the next length. The six filled float sequences take 3 * (4 + 48)
// + 3 * (4 + 12) = 204 bytes, and height_map's empty count the last 4.
TEST(RobotReportSize, ExampleReportIs376BytesOnBothSides)
{
  const auto r = example_report();
  c_report c;
  ASSERT_TRUE(both::read_via_record(
    report::c_handle(), both::write_via_record(report::cpp_handle(), &r, 0), 0, &*c));
  EXPECT_EQ(report::cpp_size(r, 0), 376u);
  EXPECT_EQ(report::cpp_size(r, 1), 375u);
  EXPECT_EQ(report::c_size(*c, 0), 376u);
  EXPECT_EQ(report::c_size(*c, 1), 375u);
}

TEST(RobotReportSize, EachElementAddsItsBytes)
{
  auto r = example_report();
  const size_t before = report::cpp_size(r, 0);
  r.height_map.push_back(1.f);
  EXPECT_EQ(report::cpp_size(r, 0), before + 4);
  r.motor_err.push_back("abc");  // count at 4-aligned position: 4 + 3 + 1, no gap
  EXPECT_EQ(report::cpp_size(r, 0), before + 4 + 8);
}

// Byte offsets of the empty report's fields at alignment 0.
constexpr size_t flag_1_at = 9;
// values starts at 20 and holds 8 floats: 20 + 32 = 52.
constexpr size_t flag_5_at = 52;
// Eight flags end at 60, the empty error_reason takes 5 bytes and 3 of gap up to 68, and
// motor_pattern's count takes 4.
constexpr size_t motor_pattern_ok_at = 72;

TEST(RobotReportBooleans, AnyNonZeroSingleFlagByteIsTrueOnBothSides)
{
  const auto r = empty_report_with_scalars();
  auto bytes = both::write_via_record(report::cpp_handle(), &r, 0);
  bytes[flag_1_at] = 2;
  bytes[flag_5_at + 1] = static_cast<uint8_t>(255);
  report::cpp cpp;
  ASSERT_TRUE(both::read_via_record(report::cpp_handle(), bytes, 0, &cpp));
  EXPECT_TRUE(cpp.flag_1);
  EXPECT_TRUE(cpp.flag_6);
  c_report c;
  ASSERT_TRUE(both::read_via_record(report::c_handle(), bytes, 0, &*c));
  EXPECT_TRUE(c->flag_1);
  EXPECT_TRUE(c->flag_6);
  // Written back as 1.
  const auto again = both::write_via_record(report::c_handle(), &*c, 0);
  EXPECT_EQ(again[flag_1_at], 1);
  EXPECT_EQ(again[flag_5_at + 1], 1);
}

TEST(RobotReportBooleans, MotorPatternOkByteOfTwoIsTrueInCAndRefusedInCpp)
{
  report::cpp r;
  r.motor_pattern_ok = {true, false};
  auto bytes = both::write_via_record(report::cpp_handle(), &r, 0);
  // The count moves every later field by 4 + 2 bytes, padded to 8.
  ASSERT_EQ(
    to_hex(cdr_test::bytes(
      bytes.begin() + motor_pattern_ok_at, bytes.begin() + motor_pattern_ok_at + 6)),
    "02 00 00 00 01 00");
  // The elements follow the 4-byte count, so offset 5 is the second one, written as false.
  bytes[motor_pattern_ok_at + 5] = 2;

  c_report c;
  ASSERT_TRUE(both::read_via_record(report::c_handle(), bytes, 0, &*c));
  ASSERT_EQ(c->motor_pattern_ok.size, 2u);
  EXPECT_TRUE(c->motor_pattern_ok.data[1]);

  report::cpp cpp;
  EXPECT_THROW(both::read_via_record(report::cpp_handle(), bytes, 0, &cpp), BadParamException);
}

// The string must be initialized or zero-filled, since assign reallocates the data it already
// holds.
void set(rosidl_runtime_c__String & s, const char * text)
{
  rosidl_runtime_c__String__assign(&s, text);
}

TEST(RobotReportCWrite, UninitializedBatterySocIsRefusedAfterBatteryVoltage)
{
  c_report c;
  set(c->robot_state_name, "walking");
  set(c->battery_voltage, "24.9");
  // The old text is freed before the struct is overwritten, and the zeroed string can still be
  // finalized with the rest of the message.
  rosidl_runtime_c__String__fini(&c->battery_soc);
  c->battery_soc = rosidl_runtime_c__String{};
  cdr_test::stream out;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(both::record_of(report::c_handle()).cdr_serialize(&*c, out.cdr));
  EXPECT_EQ(err.text(), "string capacity not greater than size\n");
  // Every field from robot_state to battery_voltage, as the C++ side writes them.
  report::cpp up_to_voltage;
  up_to_voltage.robot_state_name = "walking";
  up_to_voltage.battery_voltage = "24.9";
  const auto full = both::write_via_record(report::cpp_handle(), &up_to_voltage, 0);
  const auto written = out.written();
  // "walking" moves battery_voltage's length from 80 to 88; 4 length bytes and 5 of text end at
  // 97. The gap before battery_soc is not part of the output, so the refusal comes before the
  // stream moves on.
  ASSERT_EQ(written.size(), 97u);  // battery_voltage's length lies at 88
  EXPECT_EQ(to_hex(written), to_hex(cdr_test::bytes(full.begin(), full.begin() + 97)));
}

TEST(RobotReportCWrite, FaultySecondMotorErrLeavesTheCountAndTheFirstElement)
{
  c_report c;
  ASSERT_TRUE(rosidl_runtime_c__String__Sequence__init(&c->motor_err, 2));
  set(c->motor_err.data[0], "hot");
  // An initialized empty string owns one byte, so this write stays inside its storage. Capacity 1
  // still exceeds size 0, so the capacity check passes and the missing NUL is what gets refused,
  // before this element's length is written.
  c->motor_err.data[1].data[0] = 'x';  // no NUL at index size 0
  cdr_test::stream out;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(both::record_of(report::c_handle()).cdr_serialize(&*c, out.cdr));
  EXPECT_EQ(err.text(), "string not null-terminated\n");
  // motor_err's count sits at 76 in the empty layout; then "hot".
  EXPECT_EQ(to_hex(out.written_from(76)), "02 00 00 00 04 00 00 00 68 6f 74 00");
  c->motor_err.data[1].data[0] = '\0';
}

TEST(RobotReportCRead, OversizedDofTauCountKeepsItsOldValuesAndLeavesLaterFieldsUntouched)
{
  report::cpp r;
  r.robot_state = 4;
  r.dof_pos = {1.f, 2.f};
  auto bytes = both::write_via_record(report::cpp_handle(), &r, 0);
  // dof_pos (count 2, 8 bytes) moves dof_tau's count from 128 to 136; 20 bytes left after it.
  const size_t dof_tau_at = 136;
  // The stream is cut or extended to exactly 160 bytes, so a count of 1000 faces 20 remaining
  // bytes and fails even at one byte per element.
  bytes.resize(dof_tau_at + 4 + 20, 0);
  bytes[dof_tau_at] = 0xe8;  // 1000
  bytes[dof_tau_at + 1] = 0x03;

  c_report c;
  ASSERT_TRUE(rosidl_runtime_c__float__Sequence__init(&c->dof_tau, 1));
  c->dof_tau.data[0] = 7.f;
  ASSERT_TRUE(rosidl_runtime_c__float__Sequence__init(&c->ang_vel, 1));
  c->ang_vel.data[0] = 8.f;
  // Comparing the pointer later shows that the sequence was not reallocated, which equal values
  // alone would not prove.
  const auto * ang_vel_data = c->ang_vel.data;
  size_t consumed = 0;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(both::read_via_record(report::c_handle(), bytes, 0, &*c, &consumed));
  EXPECT_EQ(err.text(), "sequence size exceeds remaining buffer\n");
  // The C reader has consumed the count when it refuses, so the stream stands behind it; the C++
  // reader leaves it in front.
  EXPECT_EQ(consumed, dof_tau_at + 4);
  EXPECT_EQ(c->robot_state, 4);
  ASSERT_EQ(c->dof_pos.size, 2u);
  EXPECT_EQ(c->dof_pos.data[1], 2.f);
  ASSERT_EQ(c->dof_tau.size, 1u);
  EXPECT_EQ(c->dof_tau.data[0], 7.f);
  EXPECT_EQ(c->ang_vel.data, ang_vel_data);
  EXPECT_EQ(c->ang_vel.data[0], 8.f);
}

TEST(RobotReportCppRead, OversizedCountThrowsWithTheStreamBeforeTheCount)
{
  const report::cpp empty;
  auto bytes = both::write_via_record(report::cpp_handle(), &empty, 0);
  // With all strings and sequences empty, dof_pos and dof_vel are just counts at 120 and 124,
  // which puts this one at 128. After it 16 bytes remain, too few for 1000 floats.
  const size_t dof_tau_at = 128;
  bytes[dof_tau_at] = 0xe8;
  bytes[dof_tau_at + 1] = 0x03;
  report::cpp r;
  r.dof_tau = {5.f};
  cdr_test::stream in(bytes);
  // The typed function is called directly on a local stream, so its position can be inspected
  // after the exception.
  EXPECT_THROW(
    core::msg::typesupport_fastrtps_cpp::cdr_deserialize(in.cdr, r), NotEnoughMemoryException);
  EXPECT_EQ(in.position(), dof_tau_at);
  EXPECT_EQ(r.dof_tau, std::vector<float>{5.f});
}

TEST(RobotReportCRead, ZeroFilledStructAndStructWithStorageBothReadWithoutLeaks)
{
  const auto samples = report::samples();
  const auto bytes = both::write_via_record(report::cpp_handle(), &samples[1], 0);
  // This struct never goes through init, so the first read starts from null pointers and the
  // second replaces the storage that the first one made. It has no wrapper to release it, hence
  // the explicit fini.
  report::c zero{};
  ASSERT_TRUE(both::read_via_record(report::c_handle(), bytes, 0, &zero));
  EXPECT_EQ(std::string(zero.robot_state_name.data), "walking");
  ASSERT_TRUE(both::read_via_record(report::c_handle(), bytes, 0, &zero));
  report::fini(&zero);

  c_report held;
  ASSERT_TRUE(both::read_via_record(report::c_handle(), bytes, 0, &*held));
  // Reading a different sample over held storage must leave the new lengths, with no elements of
  // the old message mixed in.
  ASSERT_TRUE(both::read_via_record(
    report::c_handle(), both::write_via_record(report::cpp_handle(), &samples[2], 0), 0, &*held));
  EXPECT_EQ(held->motor_err.size, 4u);
}

}  // namespace
