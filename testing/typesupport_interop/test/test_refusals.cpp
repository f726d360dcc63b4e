/*
 * Checks that the C writer of a command_user stops at its faulty odometry, so the event behind it,
 * with flag_1 set, never reaches the stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/c_message.hpp"
#include "cdr_test_support/stderr_capture.hpp"
#include "rosidl_runtime_c/string_functions.h"
#include "samples.hpp"

namespace
{

using cdr_test::to_hex;

template <class T>
using c_message = cdr_test::c_message<typename T::c, T::init, T::fini>;

TEST(CommandUserRefusal, RefusedOdometryWritesNothingForTheEvent)
{
  c_message<both::command_user> c;
  c->odometry.header.stamp.sec = 1;
  c->odometry.header.stamp.nanosec = 2;
  c->event.flag_1 = true;
  // Finalizing first frees the text the message's init allocated; zeroing the struct alone would
  // leak it. Capacity 0 is then not greater than size 0.
  rosidl_runtime_c__String__fini(&c->odometry.header.frame_id);
  c->odometry.header.frame_id = rosidl_runtime_c__String{};  // never initialized: capacity 0
  cdr_test::stream out;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(both::record_of(both::command_user::c_handle()).cdr_serialize(&*c, out.cdr));
  EXPECT_EQ(err.text(), "string capacity not greater than size\n");
  // Only the stamp made it into the stream.
  EXPECT_EQ(to_hex(out.written()), "01 00 00 00 02 00 00 00");
}

}  // namespace
