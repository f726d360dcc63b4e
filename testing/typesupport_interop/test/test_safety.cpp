#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/c_message.hpp"
#include "samples.hpp"

namespace
{

using cdr_test::from_hex;
using cdr_test::to_hex;

template <class T>
using c_message = cdr_test::c_message<typename T::c, T::init, T::fini>;

// Writes a message through both sides' records at an alignment; returns the C++ bytes after
// checking that the C side, given what C++ wrote, writes the same.
template <class T>
std::string hex_on_both_sides(const typename T::cpp & m, size_t alignment)
{
  const auto from_cpp = both::write_via_record(T::cpp_handle(), &m, alignment);
  c_message<T> c;
  EXPECT_TRUE(both::read_via_record(T::c_handle(), from_cpp, alignment, &*c));
  EXPECT_EQ(to_hex(both::write_via_record(T::c_handle(), &*c, alignment)), to_hex(from_cpp));
  return to_hex(from_cpp);
}

TEST(SafetyWire, DefaultMotorSafetyRulePadsAfterItsIdAtAlignmentZero)
{
  EXPECT_EQ(
    hex_on_both_sides<both::motor_safety_rule>(both::motor_safety_rule::cpp(), 0),
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(SafetyWire, MotorSafetyRuleAtAlignmentThreeHasNoPadding)
{
  both::motor_safety_rule::cpp m;
  m.motor_id = 9;
  m.joint_safety.float_1 = 1.f;
  EXPECT_EQ(
    hex_on_both_sides<both::motor_safety_rule>(m, 3),
    "09 00 00 80 3f 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(SafetyWire, JointSafetyIsFourFloatsAfterPadding)
{
  both::joint_safety::cpp m;
  m.float_2 = 2.f;
  EXPECT_EQ(
    hex_on_both_sides<both::joint_safety>(m, 0), "00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00");
  EXPECT_EQ(
    hex_on_both_sides<both::joint_safety>(m, 1),
    "00 00 00 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00");
}

TEST(SafetyWire, ImuSafetyRuleFlagByteOfSevenReadsTrueAndIsWrittenBackAsOne)
{
  const auto bytes = from_hex("2a 00 00 00 07 ab cd ef 00 00 80 3f");
  both::imu_safety_rule::cpp cpp;
  ASSERT_TRUE(both::read_via_record(both::imu_safety_rule::cpp_handle(), bytes, 0, &cpp));
  EXPECT_EQ(cpp.int_1, 42);
  EXPECT_TRUE(cpp.flag_1);
  EXPECT_EQ(cpp.float_1, 1.f);
  c_message<both::imu_safety_rule> c;
  ASSERT_TRUE(both::read_via_record(both::imu_safety_rule::c_handle(), bytes, 0, &*c));
  EXPECT_TRUE(c->flag_1);
  const std::string written = "2a 00 00 00 01 00 00 00 00 00 80 3f";
  EXPECT_EQ(to_hex(both::write_via_record(both::imu_safety_rule::cpp_handle(), &cpp, 0)), written);
  EXPECT_EQ(to_hex(both::write_via_record(both::imu_safety_rule::c_handle(), &*c, 0)), written);
}

}  // namespace
