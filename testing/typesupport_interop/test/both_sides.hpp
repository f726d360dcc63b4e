// Each message type on both sides: its C++ class and C struct with their handles, and sample
// content for the C++ side.
#ifndef BOTH_SIDES_HPP_
#define BOTH_SIDES_HPP_

#include <string>
#include <vector>

#include "cdr_test_support/stream.hpp"
#include "core/msg/command_core.h"
#include "core/msg/command_user.h"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_core__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/event_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_user__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/event_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/imu_safety_rule__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/imu_safety_rule__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/joint_safety__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/joint_safety__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/motor_safety_rule__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/motor_safety_rule__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/event_core.h"
#include "core/msg/event_user.h"
#include "core/msg/imu_safety_rule.h"
#include "core/msg/joint_safety.h"
#include "core/msg/motor_safety_rule.h"
#include "core/msg/robot_report.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_c.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/srv/dynamic_param.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace both
{

// Gives the table of serialize, deserialize and size entries behind a handle, as a reference into
// the handle's own data and not a copy. The data pointer is untyped, so the cast holds only for
// handles of the fastrtps type supports, which is what cpp_handle() and c_handle() return. The
// handle must not be null. The entries take messages as void pointers too, so the caller has to
// pair a C++ handle with the C++ class and a C handle with the C struct; the compiler can't catch
// a mix-up.
inline const message_type_support_callbacks_t & record_of(const rosidl_message_type_support_t * h)
{
  return *static_cast<const message_type_support_callbacks_t *>(h->data);
}

// The C++ class and C struct of one type, with the C message functions and both handles.
#define BOTH_SIDES(NAME, PKG, SUB, TYPE)                                                                   \
  struct NAME                                                                                              \
  {                                                                                                        \
    static constexpr const char * name = #TYPE;                                                            \
    using cpp = PKG::SUB::TYPE;                                                                            \
    using c = PKG##__##SUB##__##TYPE;                                                                      \
    static bool init(c * m) { return PKG##__##SUB##__##TYPE##__init(m); }                                  \
    static void fini(c * m) { PKG##__##SUB##__##TYPE##__fini(m); }                                         \
    static bool equal(const c * a, const c * b)                                                            \
    {                                                                                                      \
      return PKG##__##SUB##__##TYPE##__are_equal(a, b);                                                    \
    }                                                                                                      \
    static const rosidl_message_type_support_t * cpp_handle()                                              \
    {                                                                                                      \
      return rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE(); \
    }                                                                                                      \
    static const rosidl_message_type_support_t * c_handle()                                                \
    {                                                                                                      \
      return rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();   \
    }                                                                                                      \
    static size_t c_size(const c & m, size_t a)                                                            \
    {                                                                                                      \
      return get_serialized_size_##PKG##__##SUB##__##TYPE(&m, a);                                          \
    }                                                                                                      \
    static size_t c_max(bool & b, bool & p, size_t a)                                                      \
    {                                                                                                      \
      return max_serialized_size_##PKG##__##SUB##__##TYPE(b, p, a);                                        \
    }                                                                                                      \
    static size_t cpp_size(const cpp & m, size_t a)                                                        \
    {                                                                                                      \
      return PKG::SUB::typesupport_fastrtps_cpp::get_serialized_size(m, a);                                \
    }                                                                                                      \
    static size_t cpp_max(bool & b, bool & p, size_t a)                                                    \
    {                                                                                                      \
      return PKG::SUB::typesupport_fastrtps_cpp::max_serialized_size_##TYPE(b, p, a);                      \
    }                                                                                                      \
    static std::vector<cpp> samples();                                                                     \
  };

// The macro pastes its arguments into the generated names. This line makes struct event_core with
// name "EventCore", cpp as core::msg::EventCore, c as core__msg__EventCore and init calling
// core__msg__EventCore__init. A service's request and response count as messages of their own, in
// srv instead of msg. The macro only declares samples(), so a new type needs three steps: a line
// here with its includes, a definition of samples() in samples.hpp, and a place in all_types.
// Without the last one, the typed tests and the fuzz table pass over the type without any error.
BOTH_SIDES(event_core, core, msg, EventCore)
BOTH_SIDES(event_user, core, msg, EventUser)
BOTH_SIDES(command_core, core, msg, CommandCore)
BOTH_SIDES(command_user, core, msg, CommandUser)
BOTH_SIDES(robot_report, core, msg, RobotReport)
BOTH_SIDES(joint_safety, core, msg, JointSafety)
BOTH_SIDES(motor_safety_rule, core, msg, MotorSafetyRule)
BOTH_SIDES(imu_safety_rule, core, msg, ImuSafetyRule)
BOTH_SIDES(request, core, srv, DynamicParam_Request)
BOTH_SIDES(response, core, srv, DynamicParam_Response)

// Bytes that a record's serialize entry writes for a message placed at `alignment`.
inline cdr_test::bytes write_via_record(
  const rosidl_message_type_support_t * handle, const void * message, size_t alignment,
  bool * ok = nullptr)
{
  cdr_test::stream s;
  // CDR pads a field according to its offset, so the start position changes the bytes and even
  // their number. A 4-byte float placed at 0 takes 4 bytes; placed at 1 it needs 3 bytes of
  // padding first and takes 7. A caller that compares two results must therefore have used the
  // same alignment for both.
  s.at(alignment);
  // Stream exceptions are not caught here: they reach the caller, and *ok then keeps its old
  // value. A false result doesn't stop the function, which still returns what was written up to
  // then, so a caller that cares about failure has to pass ok.
  const bool result = record_of(handle).cdr_serialize(message, s.cdr);
  if (ok != nullptr) {
    *ok = result;
  }
  return s.written_from(alignment);
}

// Reads `bytes` placed at `alignment` through a record's deserialize entry.
inline bool read_via_record(
  const rosidl_message_type_support_t * handle, const cdr_test::bytes & bytes, size_t alignment,
  void * message, size_t * consumed = nullptr)
{
  // Filler stands in for whatever would come before the message. With alignment 3 and 5 message
  // bytes the buffer holds 8 bytes, and the message starts at index 3. The filler is nonzero, so a
  // read that strays into it doesn't look like default zeros.
  cdr_test::bytes placed(alignment, 0xee);
  placed.insert(placed.end(), bytes.begin(), bytes.end());
  cdr_test::stream in(placed);
  // Has to be the alignment at which the bytes were written. A double written at 4 has 4 bytes of
  // padding before it; read from 0, that padding would be taken for the start of the value.
  in.at(alignment);
  // The message must already be constructed, or initialized on the C side, because the entry fills
  // it in place. As in write_via_record, an exception passes to the caller, and *consumed is then
  // left alone.
  const bool result = record_of(handle).cdr_deserialize(in.cdr, message);
  // The filler is taken off, so a position of 8 at alignment 3 reports 5. The count is set after a
  // false result too. Bytes left over are no failure here: to insist that all input was used,
  // compare the count with bytes.size().
  if (consumed != nullptr) {
    *consumed = in.position() - alignment;
  }
  return result;
}

}  // namespace both

#endif  // BOTH_SIDES_HPP_
