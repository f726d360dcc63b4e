// Handles, callbacks records and getters of the C++ message classes, and the definitions of the
// typed functions as walks. Each message's source file instantiates these once, so that its
// load-time initialiser runs in the order of the library's units.
#ifndef BRACKWATER__REGISTRY_HPP_
#define BRACKWATER__REGISTRY_HPP_

#include <cstddef>
#include <cstdint>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/identifier.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"
#include "typed_functions.hpp"
#include "typesupport_common/records.hpp"
#include "walks.hpp"

namespace brackwater
{

// The untyped entries of a callbacks record, each one forwarding call to a typed function.
template <class T>
struct record_entries
{
  using typed = typed_functions<T>;
  // The record is untyped, so m has to point at a live T; nothing here can detect another type.
  // The result is true whenever the call returns, because the walk behind it ends in true. A
  // stream that runs full is reported by an exception, which passes through this entry to the
  // caller.
  static bool serialize(const void * m, Cdr & cdr)
  {
    return typed::serialize(*static_cast<const T *>(m), cdr);
  }
  // Fills the message in place, member by member in wire order, so a read that ends midway leaves
  // the earlier members already replaced. False comes from a member whose codec refuses, as a
  // nested-message sequence does when its count exceeds the bytes left, while a fixed member that
  // runs out of input throws. Callers have to handle both outcomes.
  static bool deserialize(Cdr & cdr, void * m)
  {
    return typed::deserialize(cdr, *static_cast<T *>(m));
  }
  // Measures from position 0, so the figure holds no leading padding. A CommandCore gives 38 here,
  // while its typed function gives 41 at alignment 1, where three bytes of padding come first. The
  // walk counts in size_t and the record's signature wants uint32_t, so the figure holds for
  // messages below 4 GiB.
  static uint32_t size(const void * m)
  {
    return static_cast<uint32_t>(typed::serialized_size(*static_cast<const T *>(m), 0));
  }
};

// Being constexpr, the record can exist before load-time initialisers run, and a handle can carry
// its address from the start. ns and name are stored as pointers, so their characters have to
// outlive the record; the string literals passed by BRACKWATER_MESSAGE_HANDLE do.
template <class T>
constexpr message_type_support_callbacks_t callbacks(const char * ns, const char * name)
{
  // The values are positional and have to follow the order of the record's members; the two names
  // share one type, so swapping them would still compile. The last entry is built from the typed
  // function as a template argument, because its two flags have to become one code: JointSafety,
  // bounded and plain, gives 3, MotorSafetyRule, bounded only, gives 1, and RobotReport, neither,
  // gives 0.
  return {
    ns,
    name,
    &record_entries<T>::serialize,
    &record_entries<T>::deserialize,
    &record_entries<T>::size,
    &typesupport_common::max_size_entry<&typed_functions<T>::max_serialized_size>};
}

}  // namespace brackwater

// Use it at global scope, after fields<PKG::SUB::TYPE> is specialised, because the bodies
// instantiate the walks over that member list. The first three functions are overloads told apart
// by their message parameter. The maximum size takes no message, so the type name is pasted into
// its name instead, as in max_serialized_size_JointSafety. TYPE therefore has to be a bare name,
// with its namespaces given by PKG and SUB.
#define BRACKWATER_DEFINE_TYPED_FUNCTIONS(PKG, SUB, TYPE)                                  \
  namespace PKG::SUB::typesupport_fastrtps_cpp                                             \
  {                                                                                        \
  bool cdr_serialize(const PKG::SUB::TYPE & ros_message, eprosima::fastcdr::Cdr & cdr)     \
  {                                                                                        \
    return brackwater::serialize(ros_message, cdr);                                        \
  }                                                                                        \
  bool cdr_deserialize(eprosima::fastcdr::Cdr & cdr, PKG::SUB::TYPE & ros_message)         \
  {                                                                                        \
    return brackwater::deserialize(cdr, ros_message);                                      \
  }                                                                                        \
  size_t get_serialized_size(const PKG::SUB::TYPE & ros_message, size_t current_alignment) \
  {                                                                                        \
    return brackwater::serialized_size(ros_message, current_alignment);                    \
  }                                                                                        \
  size_t max_serialized_size_##TYPE(                                                       \
    bool & full_bounded, bool & is_plain, size_t current_alignment)                        \
  {                                                                                        \
    return brackwater::max_serialized_size<PKG::SUB::TYPE>(                                \
      full_bounded, is_plain, current_alignment);                                          \
  }                                                                                        \
  }

// The handle and record of one message type, with both getters; the identifier is filled at
// load by BRACKWATER_MESSAGE_INITIALISER or by the service's initialiser.
#define BRACKWATER_MESSAGE_HANDLE(PKG, SUB, TYPE)                                                \
  namespace                                                                                      \
  {                                                                                              \
  constexpr message_type_support_callbacks_t TYPE##_callbacks =                                  \
    brackwater::callbacks<PKG::SUB::TYPE>(#PKG "::" #SUB, #TYPE);                                \
  rosidl_message_type_support_t TYPE##_handle = {                                                \
    nullptr, &TYPE##_callbacks, get_message_typesupport_handle_function};                        \
  }                                                                                              \
  template <>                                                                                    \
  const rosidl_message_type_support_t *                                                          \
  rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<PKG::SUB::TYPE>()             \
  {                                                                                              \
    return &TYPE##_handle;                                                                       \
  }                                                                                              \
  extern "C" const rosidl_message_type_support_t *                                               \
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE() \
  {                                                                                              \
    return &TYPE##_handle;                                                                       \
  }

// Has to follow BRACKWATER_MESSAGE_HANDLE in the same source file, since it names TYPE_handle,
// which lives in that file's unnamed namespace. The bool serves to make the call happen at load.
// Until it has run, the handle's identifier is still null, so code in an earlier initialiser must
// not rely on it.
#define BRACKWATER_MESSAGE_INITIALISER(TYPE)                                 \
  namespace                                                                  \
  {                                                                          \
  const bool TYPE##_identified = typesupport_common::identify(               \
    TYPE##_handle, rosidl_typesupport_fastrtps_cpp::typesupport_identifier); \
  }

// The initialiser comes last because it names the handle. The request and response of a service
// need the first two macros only: BRACKWATER_SERVICE identifies their handles itself, so it has to
// come after both of them in the same source file.
#define BRACKWATER_MESSAGE(PKG, SUB, TYPE)          \
  BRACKWATER_DEFINE_TYPED_FUNCTIONS(PKG, SUB, TYPE) \
  BRACKWATER_MESSAGE_HANDLE(PKG, SUB, TYPE)         \
  BRACKWATER_MESSAGE_INITIALISER(TYPE)

// The service handle and record. Its initialiser also identifies the request's and response's
// handles, which belong to the service, and points the record at them.
#define BRACKWATER_SERVICE(PKG, SUB, TYPE)                                                                  \
  namespace                                                                                                 \
  {                                                                                                         \
  service_type_support_callbacks_t TYPE##_service_callbacks = {                                             \
    #PKG "::" #SUB, #TYPE, nullptr, nullptr};                                                               \
  rosidl_service_type_support_t TYPE##_service_handle = {                                                   \
    nullptr, &TYPE##_service_callbacks, get_service_typesupport_handle_function};                           \
  const bool TYPE##_service_identified = typesupport_common::register_service(                              \
    TYPE##_service_handle, TYPE##_service_callbacks, TYPE##_Request_handle,                                 \
    TYPE##_Response_handle, rosidl_typesupport_fastrtps_cpp::typesupport_identifier,                        \
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE##_Request,   \
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE##_Response); \
  }                                                                                                         \
  template <>                                                                                               \
  const rosidl_service_type_support_t *                                                                     \
  rosidl_typesupport_fastrtps_cpp::get_service_type_support_handle<PKG::SUB::TYPE>()                        \
  {                                                                                                         \
    return &TYPE##_service_handle;                                                                          \
  }                                                                                                         \
  extern "C" const rosidl_service_type_support_t *                                                          \
    rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__##PKG##__##SUB##__##TYPE()            \
  {                                                                                                         \
    return &TYPE##_service_handle;                                                                          \
  }

#endif  // BRACKWATER__REGISTRY_HPP_
