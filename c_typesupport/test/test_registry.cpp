#include <gtest/gtest.h>

#include <string>

#include "cdr_test_support/stderr_capture.hpp"
#include "cdr_test_support/stream.hpp"
#include "nested_types.hpp"
#include "rosidl_typesupport_fastrtps_c/identifier.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"

namespace
{

struct registered_type
{
  const char * name;
  const rosidl_message_type_support_t * (*getter)();
  const char * ns;
  size_t max_size;
  char bounds_code;
};

#define ROW(PKG, SUB, TYPE, MAX, CODE)                                                           \
  registered_type                                                                                \
  {                                                                                              \
#TYPE,                                                                                       \
      &rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE, \
      #PKG "::" #SUB, MAX, CODE                                                                  \
  }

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

const message_type_support_callbacks_t & record_of(const registered_type & t)
{
  return *static_cast<const message_type_support_callbacks_t *>(t.getter()->data);
}

class CRegistry : public ::testing::TestWithParam<registered_type>
{};

TEST_P(CRegistry, GetterReturnsOneStaticHandleIdentifiedByPointer)
{
  const auto & t = GetParam();
  const auto * handle = t.getter();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle, t.getter());
  EXPECT_EQ(handle->typesupport_identifier, rosidl_typesupport_fastrtps_c__identifier);
  EXPECT_STREQ(handle->typesupport_identifier, "rosidl_typesupport_fastrtps_c");
  EXPECT_EQ(handle->func, &get_message_typesupport_handle_function);
}

TEST_P(CRegistry, RecordNamesTheTypeAndWritesItsBoundsCode)
{
  const auto & t = GetParam();
  const auto & record = record_of(t);
  EXPECT_STREQ(record.message_namespace_, t.ns);
  EXPECT_STREQ(record.message_name_, t.name);
  char code = 42;
  EXPECT_EQ(record.max_serialized_size(code), t.max_size);
  EXPECT_EQ(code, t.bounds_code);
}

TEST_P(CRegistry, NullMessageIsRefusedAtBothEntriesWithoutTouchingTheStream)
{
  const auto & record = record_of(GetParam());
  cdr_test::stream s;
  s.at(3);
  {
    cdr_test::stderr_capture err;
    EXPECT_FALSE(record.cdr_serialize(nullptr, s.cdr));
    EXPECT_EQ(err.text(), "ros message handle is null\n");
  }
  EXPECT_EQ(s.position(), 3u);
  cdr_test::stream in(cdr_test::bytes(1024, 1));
  {
    cdr_test::stderr_capture err;
    EXPECT_FALSE(record.cdr_deserialize(in.cdr, nullptr));
    EXPECT_EQ(err.text(), "ros message handle is null\n");
  }
  EXPECT_EQ(in.position(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
  AllMessageTypes, CRegistry, ::testing::ValuesIn(types),
  [](const auto & info) { return std::string(info.param.name); });

TEST(CServiceRegistry, RecordPointsAtTheRequestAndResponseHandles)
{
  const auto * service =
    rosidl_typesupport_fastrtps_c__get_service_type_support_handle__core__srv__DynamicParam();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(
    service,
    rosidl_typesupport_fastrtps_c__get_service_type_support_handle__core__srv__DynamicParam());
  EXPECT_EQ(service->typesupport_identifier, rosidl_typesupport_fastrtps_c__identifier);
  EXPECT_EQ(service->func, &get_service_typesupport_handle_function);
  const auto & record = *static_cast<const service_type_support_callbacks_t *>(service->data);
  EXPECT_STREQ(record.service_namespace_, "core::srv");
  EXPECT_STREQ(record.service_name_, "DynamicParam");
  const auto * request =
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__srv__DynamicParam_Request();
  const auto * response =
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__srv__DynamicParam_Response();
  EXPECT_EQ(record.request_members_, request);
  EXPECT_EQ(record.response_members_, response);
  EXPECT_NE(static_cast<const void *>(response), static_cast<const void *>(service));
  EXPECT_NE(response, request);
}

TEST(CRecordEntries, SizeEntryMeasuresFromAlignmentZero)
{
  core__msg__CommandCore command{};
  const auto & record = record_of(types[2]);
  EXPECT_EQ(get_serialized_size_core__msg__CommandCore(&command, 1), 41u);
  EXPECT_EQ(record.get_serialized_size(&command), 38u);
}

}  // namespace
