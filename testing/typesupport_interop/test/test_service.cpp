#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/c_message.hpp"
#include "cdr_test_support/stderr_capture.hpp"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"
#include "samples.hpp"

namespace
{

using cdr_test::from_hex;
using cdr_test::to_hex;
using eprosima::fastcdr::exception::NotEnoughMemoryException;
using request = both::request;
using c_request = cdr_test::c_message<request::c, request::init, request::fini>;

// C++ and C sizes of the same request, which the C side read from the C++ bytes.
size_t size_on_both_sides(const request::cpp & m, size_t a)
{
  c_request c;
  EXPECT_TRUE(both::read_via_record(
    request::c_handle(), both::write_via_record(request::cpp_handle(), &m, 0), 0, &*c));
  const size_t cpp = request::cpp_size(m, a);
  EXPECT_EQ(request::c_size(*c, a), cpp);
  return cpp;
}

TEST(RequestSize, EmptyRequestIsAsLongAsTheMaximumAtEveryAlignment)
{
  const size_t expected[] = {260, 267, 266, 265, 264, 263, 262, 261};
  for (size_t a = 0; a < 8; ++a) {
    bool bounded = true;
    bool plain = true;
    EXPECT_EQ(size_on_both_sides(request::cpp(), a), expected[a]);
    EXPECT_EQ(request::c_max(bounded, plain, a), expected[a]);
    EXPECT_FALSE(bounded || plain);
  }
}

TEST(RequestSize, SequencesMoveTheLaterPositions)
{
  struct
  {
    const char * what;
    size_t ids, per_table, weights, motor_rules, imu_rules;
    size_t expected;
  } cases[] = {
    {"one id", 1, 0, 0, 0, 0, 268},
    {"one rule of each kind", 0, 0, 0, 1, 1, 292},
    {"one motor rule", 0, 0, 0, 1, 0, 280},
    {"one IMU rule", 0, 0, 0, 0, 1, 272},
    {"three per table, two weights, two rules of each kind", 3, 3, 2, 2, 2, 372},
  };
  for (const auto & c : cases) {
    request::cpp m;
    m.robot_motor_ids.resize(c.ids);
    m.robot_motor_kp.resize(c.per_table);
    m.robot_motor_kd.resize(c.per_table);
    m.robot_max_torque_nm.resize(c.per_table);
    m.wma_weights.resize(c.weights);
    m.safety_motor_rules.resize(c.motor_rules);
    m.safety_imu_rules.resize(c.imu_rules);
    EXPECT_EQ(size_on_both_sides(m, 0), c.expected) << c.what;
  }
}

TEST(ResponseSize, NineBytesPlusTheReason)
{
  both::response::cpp r;
  for (const std::string reason : {"", "x", "ok", "a longer reason"}) {
    r.reason = reason;
    EXPECT_EQ(both::response::cpp_size(r, 0), 9 + reason.size());
    cdr_test::c_message<both::response::c, both::response::init, both::response::fini> c;
    ASSERT_TRUE(both::read_via_record(
      both::response::c_handle(), both::write_via_record(both::response::cpp_handle(), &r, 0), 0,
      &*c));
    EXPECT_EQ(both::response::c_size(*c, 0), 9 + reason.size());
  }
}

std::string zeros(size_t n)
{
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += " 00";
  }
  return out;
}

TEST(RequestLayout, EmptyRequestAtAlignmentZeroByteForByte)
{
  request::cpp m;
  m.int_1 = 1;
  m.int_8 = 8;
  m.float_1 = 1.f;
  m.float_4 = 4.f;
  m.values_1[0] = 1.f;
  m.values_2[7] = 2.f;
  m.double_1 = 1.0;
  m.double_2 = 2.0;
  m.flag_1 = true;
  m.int_9 = 9;
  m.int_14 = 14;
  m.values_3[0] = 3.f;
  m.values_4[7] = 4.f;
  m.float_5 = 5.f;
  m.float_7 = 7.f;
  const std::string expected =
    zeros(16) +                                                // four counts
    " 01 00 00 00" + zeros(24) + " 08 00 00 00" +              // int_1 to int_8
    " 00 00 80 3f" + zeros(8) + " 00 00 80 40" +               // float_1 to float_4
    " 00 00 80 3f" + zeros(28) + zeros(28) + " 00 00 00 40" +  // values_1, values_2
    " 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 00 40" +       // double_1, double_2
    " 01 00 00 00" +                                           // flag_1, padding
    " 09 00 00 00" + zeros(16) + " 0e 00 00 00" +              // int_9 to int_14
    " 00 00 40 40" + zeros(28) + zeros(28) + " 00 00 80 40" +  // values_3, values_4
    " 00 00 a0 40 00 00 00 00 00 00 e0 40" +                   // float_5 to float_7
    zeros(12);                                                 // three counts
  const auto from_cpp = both::write_via_record(request::cpp_handle(), &m, 0);
  EXPECT_EQ(to_hex(from_cpp), to_hex(from_hex(expected)));
  c_request c;
  ASSERT_TRUE(both::read_via_record(request::c_handle(), from_cpp, 0, &*c));
  EXPECT_EQ(to_hex(both::write_via_record(request::c_handle(), &*c, 0)), to_hex(from_cpp));
}

constexpr size_t motor_rules_count_at = 252;

// The empty request with the safety_motor_rules count replaced and `tail` after it.
cdr_test::bytes request_with_motor_count(uint8_t count, const std::string & tail)
{
  const request::cpp empty;
  auto bytes = both::write_via_record(request::cpp_handle(), &empty, 0);
  bytes.resize(motor_rules_count_at);
  const auto rest = from_hex("0" + std::to_string(count) + " 00 00 00 " + tail);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

request::cpp with_two_rules()
{
  request::cpp m;
  m.safety_motor_rules.resize(2);
  m.safety_motor_rules[1].motor_id = 3;
  m.safety_imu_rules.resize(1);
  return m;
}

TEST(RequestRefusals, OversizedRuleCountIsALineAndFalseOnBothSides)
{
  // Five rules, four bytes left: the IMU count.
  const auto bytes = request_with_motor_count(5, "00 00 00 00");
  {
    auto m = with_two_rules();
    cdr_test::stream in(bytes);
    cdr_test::stderr_capture err;
    EXPECT_FALSE(core::srv::typesupport_fastrtps_cpp::cdr_deserialize(in.cdr, m));
    EXPECT_EQ(err.text(), "sequence size exceeds remaining buffer\n");
    EXPECT_EQ(in.position(), motor_rules_count_at + 4);
    EXPECT_EQ(m, with_two_rules());
  }
  {
    c_request c;
    const auto rules = with_two_rules();
    ASSERT_TRUE(both::read_via_record(
      request::c_handle(), both::write_via_record(request::cpp_handle(), &rules, 0), 0, &*c));
    const auto * old = c->safety_motor_rules.data;
    size_t consumed = 0;
    cdr_test::stderr_capture err;
    EXPECT_FALSE(both::read_via_record(request::c_handle(), bytes, 0, &*c, &consumed));
    EXPECT_EQ(err.text(), "sequence size exceeds remaining buffer\n");
    EXPECT_EQ(consumed, motor_rules_count_at + 4);
    EXPECT_EQ(c->safety_motor_rules.data, old);
    ASSERT_EQ(c->safety_motor_rules.size, 2u);
    EXPECT_EQ(c->safety_motor_rules.data[1].motor_id, 3);
    EXPECT_EQ(c->safety_imu_rules.size, 1u);
  }
}

TEST(RequestRefusals, RuleCountZeroEmptiesTheListAndTheImuRulesAreReadNext)
{
  const auto bytes = request_with_motor_count(0, "01 00 00 00 07 00 00 00 01 00 00 00 00 00 00 00");
  auto m = with_two_rules();
  ASSERT_TRUE(both::read_via_record(request::cpp_handle(), bytes, 0, &m));
  EXPECT_TRUE(m.safety_motor_rules.empty());
  ASSERT_EQ(m.safety_imu_rules.size(), 1u);
  EXPECT_EQ(m.safety_imu_rules[0].int_1, 7);
  EXPECT_TRUE(m.safety_imu_rules[0].flag_1);

  c_request c;
  const auto rules = with_two_rules();
  ASSERT_TRUE(both::read_via_record(
    request::c_handle(), both::write_via_record(request::cpp_handle(), &rules, 0), 0, &*c));
  ASSERT_TRUE(both::read_via_record(request::c_handle(), bytes, 0, &*c));
  EXPECT_EQ(c->safety_motor_rules.size, 0u);
  ASSERT_EQ(c->safety_imu_rules.size, 1u);
  EXPECT_EQ(c->safety_imu_rules.data[0].int_1, 7);
}

TEST(RequestRefusals, RuleCountEqualToTheBytesLeftPassesAndTheElementsRunOut)
{
  const auto bytes = request_with_motor_count(4, "00 00 00 00");
  request::cpp m;
  EXPECT_THROW(
    both::read_via_record(request::cpp_handle(), bytes, 0, &m), NotEnoughMemoryException);
  EXPECT_EQ(m.safety_motor_rules.size(), 4u);
  c_request c;
  EXPECT_THROW(both::read_via_record(request::c_handle(), bytes, 0, &*c), NotEnoughMemoryException);
  EXPECT_EQ(c->safety_motor_rules.size, 4u);
}

TEST(RequestRefusals, OversizedKpCountThrowsInCppAndIsALineInC)
{
  // No ids, then a robot_motor_kp count of 9 with 8 bytes left.
  const auto bytes = from_hex("00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00");
  request::cpp m;
  m.robot_motor_kp = {1.f};
  cdr_test::stream in(bytes);
  EXPECT_THROW(
    core::srv::typesupport_fastrtps_cpp::cdr_deserialize(in.cdr, m), NotEnoughMemoryException);
  EXPECT_EQ(in.position(), 4u);
  EXPECT_EQ(m.robot_motor_kp, std::vector<float>{1.f});

  c_request c;
  size_t consumed = 0;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(both::read_via_record(request::c_handle(), bytes, 0, &*c, &consumed));
  EXPECT_EQ(err.text(), "sequence size exceeds remaining buffer\n");
  EXPECT_EQ(consumed, 8u);
}

TEST(ResponseCWrite, BadReasonIsRefused)
{
  cdr_test::c_message<both::response::c, both::response::init, both::response::fini> c;
  c->reason.capacity = 0;
  cdr_test::stream out;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(both::record_of(both::response::c_handle()).cdr_serialize(&*c, out.cdr));
  EXPECT_EQ(err.text(), "string capacity not greater than size\n");
  EXPECT_EQ(out.position(), 1u);  // success only
  c->reason.capacity = 1;
}

}  // namespace

namespace
{

// A byte sequence of any length leaves the stream unaligned; the count after it is still found
// behind its padding, in storage that is fresh, of the same shape, or of another shape.
TEST(RequestRead, OddLengthIdsKeepTheNextCountAligned)
{
  for (size_t ids = 1; ids <= 7; ++ids) {
    for (size_t a = 0; a < 8; ++a) {
      request::cpp m;
      m.robot_motor_ids.resize(ids);
      for (size_t i = 0; i < ids; ++i) {
        m.robot_motor_ids[i] = static_cast<uint8_t>(200 + i);
      }
      m.robot_motor_kp = {1.5f, -2.5f};
      m.robot_motor_kd = {0.25f};
      m.wma_weights = {0.5f, 0.3f, 0.2f};
      m.int_1 = 77;
      const auto bytes = both::write_via_record(request::cpp_handle(), &m, a);
      request::cpp same_shape = m;
      request::cpp other_shape;
      other_shape.robot_motor_ids.assign(ids + 3, 9);
      other_shape.robot_motor_kp.assign(40, 1.f);
      for (request::cpp * into : {&same_shape, &other_shape}) {
        ASSERT_TRUE(both::read_via_record(request::cpp_handle(), bytes, a, into));
        EXPECT_TRUE(*into == m) << ids << " ids at " << a;
      }
      request::cpp fresh;
      ASSERT_TRUE(both::read_via_record(request::cpp_handle(), bytes, a, &fresh));
      EXPECT_TRUE(fresh == m) << ids << " ids at " << a;
    }
  }
}

}  // namespace
