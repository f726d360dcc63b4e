/*
 * Tests what a middleware sees of the registered types: handles, the records behind them and the
 * untyped entries in those records. A table holds one row per message type with both of its
 * getters and the expected names, maximum size and bounds code, and the parametrised tests run
 * over every row. The service has a test of its own, since its record points at two message
 * handles instead of holding functions. Handles are filled at load, so the tests call no set-up
 * first.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/event_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/imu_safety_rule__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/joint_safety__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/motor_safety_rule__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_fastrtps_cpp/identifier.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"

namespace
{

using rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle;

// Both getters are kept as function pointers, so a row can compare the C++ template's result with
// that of the C symbol.
struct registered_type
{
  const char * name;
  const rosidl_message_type_support_t * (*template_getter)();
  const rosidl_message_type_support_t * (*c_getter)();
  const char * ns;
  size_t max_size;
  char bounds_code;
};

// The values fill registered_type by position, so their order has to match its members.
// Stringifying PKG, SUB and TYPE yields the same texts as the registration macros, such as
// "core::msg".
#define ROW(PKG, SUB, TYPE, MAX, CODE)                                                             \
  registered_type                                                                                  \
  {                                                                                                \
#TYPE, &get_message_type_support_handle < PKG::SUB::TYPE>,                                     \
      &rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE, \
      #PKG "::" #SUB, MAX, CODE                                                                    \
  }

// Maximum sizes are taken at alignment 0. Code 3 is plain, 1 is bounded but not plain, 0 is
// neither. For the types with code 0 the figure is no upper limit, as strings count as empty:
// DynamicParam_Response is 1 byte, 3 of padding, a 4-byte length and a NUL, which makes 9.
const registered_type types[] = {
  ROW(core, msg, EventCore, 5, 3),
  ROW(core, msg, EventUser, 4, 3),
  ROW(core, msg, CommandCore, 38, 3),
  ROW(core, msg, CommandUser, 708, 0),
  ROW(core, msg, RobotReport, 148, 0),
  ROW(core, msg, JointSafety, 16, 3),
  ROW(core, msg, MotorSafetyRule, 20, 1),
  ROW(core, msg, ImuSafetyRule, 12, 3),
  ROW(core, srv, DynamicParam_Request, 260, 0),
  ROW(core, srv, DynamicParam_Response, 9, 0),
};

class Registry : public ::testing::TestWithParam<registered_type>
{};

const message_type_support_callbacks_t & record_of(const rosidl_message_type_support_t * handle)
{
  return *static_cast<const message_type_support_callbacks_t *>(handle->data);
}

// Asking twice shows that the getters hand out one static object and build nothing per call, so
// callers may keep the pointer.
TEST_P(Registry, BothGettersReturnTheSameStaticHandle)
{
  const auto & t = GetParam();
  const auto * handle = t.template_getter();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle, t.c_getter());
  EXPECT_EQ(handle, t.template_getter());
  EXPECT_EQ(handle, t.c_getter());
}

TEST_P(Registry, HandleIsIdentifiedByThePointerOfTheTypeSupport)
{
  const auto * handle = GetParam().c_getter();
  // Compares addresses, not text. The handle is defined with a null identifier, so equality also
  // proves that the load-time initialiser has run.
  EXPECT_EQ(
    handle->typesupport_identifier, rosidl_typesupport_fastrtps_cpp::typesupport_identifier);
  EXPECT_STREQ(handle->typesupport_identifier, "rosidl_typesupport_fastrtps_cpp");
  EXPECT_EQ(handle->func, &get_message_typesupport_handle_function);
}

TEST_P(Registry, RecordNamesTheType)
{
  const auto & t = GetParam();
  const auto & record = record_of(t.c_getter());
  EXPECT_STREQ(record.message_namespace_, t.ns);
  EXPECT_STREQ(record.message_name_, t.name);
}

TEST_P(Registry, MaximumSizeEntryWritesTheBoundsCode)
{
  const auto & t = GetParam();
  // 42 is none of the codes in the table, so an entry that left the code unwritten would fail.
  char code = 42;
  EXPECT_EQ(record_of(t.c_getter()).max_serialized_size(code), t.max_size);
  EXPECT_EQ(code, t.bounds_code);
}

// The type name becomes part of the test name, so it has to be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
  AllMessageTypes, Registry, ::testing::ValuesIn(types),
  [](const auto & info) { return std::string(info.param.name); });

TEST(ServiceRegistry, RecordPointsAtTheRequestAndResponseHandles)
{
  const auto * service =
    rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__core__srv__DynamicParam();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(
    service,
    rosidl_typesupport_fastrtps_cpp::get_service_type_support_handle<core::srv::DynamicParam>());
  EXPECT_EQ(
    service->typesupport_identifier, rosidl_typesupport_fastrtps_cpp::typesupport_identifier);
  EXPECT_EQ(service->func, &get_service_typesupport_handle_function);
  const auto & record = *static_cast<const service_type_support_callbacks_t *>(service->data);
  EXPECT_STREQ(record.service_namespace_, "core::srv");
  EXPECT_STREQ(record.service_name_, "DynamicParam");
  // Both pointers are null in the record's definition and are set at load by register_service.
  // They have to be the very handles that the message getters return.
  EXPECT_EQ(
    record.request_members_,
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__core__srv__DynamicParam_Request());
  EXPECT_EQ(
    record.response_members_,
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__core__srv__DynamicParam_Response());
  // Guards against both members being pointed at the same handle.
  EXPECT_NE(record.request_members_, record.response_members_);
}

TEST(RecordEntries, SizeEntryMeasuresFromAlignmentZero)
{
  core::msg::CommandCore command;
  const auto & record = record_of(get_message_type_support_handle<core::msg::CommandCore>());
  // At alignment 1 three bytes of padding precede the first member, 3 + 38 = 41. The record's
  // entry has no alignment parameter and passes 0, which gives 38.
  EXPECT_EQ(core::msg::typesupport_fastrtps_cpp::get_serialized_size(command, 1), 41u);
  EXPECT_EQ(record.get_serialized_size(&command), 38u);
}

TEST(RecordEntries, PlainFlagDecidesTheBoundsCodeBeforeTheBoundedFlag)
{
  // JointSafety is both bounded and plain at alignment 0.
  bool bounded = false;
  bool plain = false;
  EXPECT_EQ(
    core::msg::typesupport_fastrtps_cpp::max_serialized_size_JointSafety(bounded, plain, 0), 16u);
  EXPECT_TRUE(bounded);
  EXPECT_TRUE(plain);
  // With both flags true the code could be either; plain has to win, because being plain is the
  // stronger statement.
  char code = 0;
  record_of(get_message_type_support_handle<core::msg::JointSafety>()).max_serialized_size(code);
  EXPECT_EQ(code, ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE);
}

}  // namespace
