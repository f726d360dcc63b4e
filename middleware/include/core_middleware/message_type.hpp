// A message type as the middleware sees it: the Fast-CDR callbacks record of a type-support
// handle, and how to hold one message of it in memory (the introspection's description).
#ifndef CORE_MIDDLEWARE__MESSAGE_TYPE_HPP_
#define CORE_MIDDLEWARE__MESSAGE_TYPE_HPP_

#include <cstddef>
#include <memory>
#include <string>

#include "core_introspection/type_description.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace core_middleware
{

struct message_type
{
  const message_type_support_callbacks_t * callbacks;
  // Size and life cycle of one message, of the same language as the callbacks.
  core_introspection::type_description storage;
};

// The record behind a Fast-CDR type-support handle; throws std::invalid_argument for a handle
// without one.
const message_type_support_callbacks_t & callbacks_of(const rosidl_message_type_support_t * handle);

// "<namespace>::dds_::<Name>_", the DDS type name under which ROS 2 carries the type.
std::string dds_type_name(const message_type_support_callbacks_t & callbacks);

// One message of a type, initialised on construction and finalised on destruction.
class message
{
public:
  explicit message(const core_introspection::type_description & type);
  ~message();
  message(const message &) = delete;
  message & operator=(const message &) = delete;

  void * get() { return data_.get(); }
  const void * get() const { return data_.get(); }

private:
  core_introspection::type_description type_;
  std::unique_ptr<std::max_align_t[]> data_;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__MESSAGE_TYPE_HPP_
