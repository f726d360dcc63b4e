// Writes messages through the C++ callbacks records and prints their bytes, sizes and bounds.
#include <cstdio>
#include <vector>

#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_fastrtps_cpp.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace
{

const message_type_support_callbacks_t & record_of(const rosidl_message_type_support_t * handle)
{
  return *static_cast<const message_type_support_callbacks_t *>(handle->data);
}

void show(const rosidl_message_type_support_t * handle, const void * message)
{
  const auto & record = record_of(handle);
  char bounds = 0;
  const size_t max_size = record.max_serialized_size(bounds);
  const uint32_t size = record.get_serialized_size(message);

  std::vector<char> storage(size);
  eprosima::fastcdr::FastBuffer buffer(storage.data(), storage.size());
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
  record.cdr_serialize(message, cdr);

  std::printf("%s::%s: %u bytes, maximum size %zu, bounds code %d\n", record.message_namespace_,
    record.message_name_, size, max_size, bounds);
  const size_t written = cdr.getSerializedDataLength();
  for (size_t i = 0; i < written; ++i) {
    std::printf("%02x%s", static_cast<unsigned char>(storage[i]),
      (i % 16 == 15 || i + 1 == written) ? "\n" : " ");
  }
  std::printf("\n");
}

}  // namespace

int main()
{
  using rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle;

  core::msg::CommandCore command;
  for (size_t i = 0; i < command.values.size(); ++i) {
    command.values[i] = 0.5f * static_cast<float>(i);
  }
  command.event.flag_1 = true;
  command.event.flag_3 = true;
  command.byte_1 = 0x2a;
  show(get_message_type_support_handle<core::msg::CommandCore>(), &command);

  core::msg::CommandUser user;
  user.odometry.header.stamp.sec = 1700000000;
  user.odometry.header.frame_id = "odom";
  user.odometry.child_frame_id = "base_link";
  user.odometry.pose.pose.position.x = 1.25;
  user.odometry.pose.pose.orientation.w = 1.0;
  user.odometry.twist.twist.linear.x = 0.4;
  user.event.flag_2 = true;
  show(get_message_type_support_handle<core::msg::CommandUser>(), &user);
  return 0;
}
