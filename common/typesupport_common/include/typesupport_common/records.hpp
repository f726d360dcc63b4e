// The parts of the type-support handles and callbacks records that are the same for the C++
// classes and the C structs.
#ifndef TYPESUPPORT_COMMON__RECORDS_HPP_
#define TYPESUPPORT_COMMON__RECORDS_HPP_

#include <cstddef>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"

namespace typesupport_common
{

// The plain flag decides first: a plain type is also bounded.
constexpr char bounds_code(bool bounded, bool plain)
{
  return plain     ? ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE
         : bounded ? ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE
                   : ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;
}

// A record's maximum-size entry: the type's maximum-size function at alignment 0, with the
// two flags kept on the stack.
template <size_t (*MaxSize)(bool &, bool &, size_t)>
size_t max_size_entry(char & bounds_info)
{
  bool bounded;
  bool plain;
  const size_t size = MaxSize(bounded, plain, 0);
  bounds_info = bounds_code(bounded, plain);
  return size;
}

// A message's load-time initialiser: the handle takes the type support's identifier pointer.
inline bool identify(rosidl_message_type_support_t & handle, const char * const & identifier)
{
  handle.typesupport_identifier = identifier;
  return true;
}

using message_handle_getter = const rosidl_message_type_support_t * (*)();

// A service's load-time initialiser: it identifies the request's and response's handles, which
// belong to the service, points the service record at them through their getters, and then
// identifies the service handle.
inline bool register_service(
  rosidl_service_type_support_t & service, service_type_support_callbacks_t & record,
  rosidl_message_type_support_t & request, rosidl_message_type_support_t & response,
  const char * const & identifier, message_handle_getter request_getter,
  message_handle_getter response_getter)
{
  identify(request, identifier);
  identify(response, identifier);
  record.request_members_ = request_getter();
  record.response_members_ = response_getter();
  service.typesupport_identifier = identifier;
  return true;
}

}  // namespace typesupport_common

#endif  // TYPESUPPORT_COMMON__RECORDS_HPP_
