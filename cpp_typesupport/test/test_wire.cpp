#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/stream.hpp"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_user__rosidl_typesupport_fastrtps_cpp.hpp"

namespace
{

namespace ts = core::msg::typesupport_fastrtps_cpp;
using cdr_test::from_hex;
using cdr_test::to_hex;

core::msg::EventCore alternating_event()
{
  core::msg::EventCore e;
  e.flag_1 = true;
  e.flag_2 = false;
  e.flag_3 = true;
  e.flag_4 = false;
  e.flag_5 = true;
  return e;
}

TEST(EventCoreWire, FiveFlagBytesAtAnyAlignment)
{
  for (size_t a = 0; a < 8; ++a) {
    cdr_test::stream s;
    s.at(a);
    EXPECT_TRUE(ts::cdr_serialize(alternating_event(), s.cdr));
    EXPECT_EQ(to_hex(s.written_from(a)), "01 00 01 00 01") << "alignment " << a;
  }
}

TEST(EventCoreWire, AnyNonZeroByteReadsAsTrueAndIsWrittenBackAsOne)
{
  cdr_test::stream in(from_hex("02 00 ff 00 01"));
  core::msg::EventCore e;
  EXPECT_TRUE(ts::cdr_deserialize(in.cdr, e));
  EXPECT_EQ(in.position(), 5u);
  EXPECT_TRUE(e.flag_1);
  EXPECT_FALSE(e.flag_2);
  EXPECT_TRUE(e.flag_3);
  EXPECT_FALSE(e.flag_4);
  EXPECT_TRUE(e.flag_5);

  cdr_test::stream out;
  ts::cdr_serialize(e, out.cdr);
  EXPECT_EQ(to_hex(out.written()), "01 00 01 00 01");
}

TEST(EventUserWire, FourFlagBytes)
{
  core::msg::EventUser e;
  e.flag_2 = true;
  e.flag_4 = true;
  cdr_test::stream s;
  s.at(3);
  ts::cdr_serialize(e, s.cdr);
  EXPECT_EQ(to_hex(s.written_from(3)), "00 01 00 01");
}

core::msg::CommandCore counting_command()
{
  core::msg::CommandCore c;
  for (size_t i = 0; i < 8; ++i) {
    c.values[i] = static_cast<float>(i + 1);
  }
  c.event = alternating_event();
  c.byte_1 = 0xab;
  return c;
}

const char * const counting_floats =
  "00 00 80 3f 00 00 00 40 00 00 40 40 00 00 80 40 "
  "00 00 a0 40 00 00 c0 40 00 00 e0 40 00 00 00 41";

TEST(CommandCoreWire, FloatsThenEventThenByteWithoutPadding)
{
  cdr_test::stream s;
  EXPECT_TRUE(ts::cdr_serialize(counting_command(), s.cdr));
  EXPECT_EQ(
    to_hex(s.written()), to_hex(from_hex(std::string(counting_floats) + " 01 00 01 00 01 ab")));
}

TEST(CommandCoreWire, UnalignedStartPadsBeforeTheFloats)
{
  cdr_test::stream s;
  s.at(1);
  ts::cdr_serialize(counting_command(), s.cdr);
  EXPECT_EQ(s.position(), 1u + 41u);
  EXPECT_EQ(
    to_hex(s.written_from(4)),
    to_hex(from_hex(std::string(counting_floats) + " 01 00 01 00 01 ab")));
}

TEST(CommandCoreWire, ReadsBackWhatItWrote)
{
  cdr_test::stream s;
  ts::cdr_serialize(counting_command(), s.cdr);
  cdr_test::stream in(s.written());
  core::msg::CommandCore c;
  EXPECT_TRUE(ts::cdr_deserialize(in.cdr, c));
  EXPECT_EQ(c, counting_command());
  EXPECT_EQ(in.position(), 38u);
}

TEST(CommandUserWire, EventBytesFollowTheOdometryWithoutPadding)
{
  core::msg::CommandUser m;
  m.odometry.header.stamp.sec = 7;
  m.odometry.header.frame_id = "map";
  m.odometry.child_frame_id = "base";
  m.odometry.twist.covariance[35] = 2.0;
  m.event.flag_1 = true;
  m.event.flag_4 = true;
  cdr_test::stream s;
  EXPECT_TRUE(ts::cdr_serialize(m, s.cdr));
  const auto bytes = s.written();
  ASSERT_EQ(bytes.size(), 716u);
  EXPECT_EQ(
    to_hex(cdr_test::bytes(bytes.begin(), bytes.begin() + 25)),
    "07 00 00 00 00 00 00 00 04 00 00 00 6d 61 70 00 05 00 00 00 62 61 73 65 00");
  EXPECT_EQ(
    to_hex(cdr_test::bytes(bytes.begin() + 704, bytes.end())),
    "00 00 00 00 00 00 00 40 01 00 00 01");

  cdr_test::stream in(bytes);
  core::msg::CommandUser back;
  EXPECT_TRUE(ts::cdr_deserialize(in.cdr, back));
  EXPECT_EQ(back, m);
}

}  // namespace
