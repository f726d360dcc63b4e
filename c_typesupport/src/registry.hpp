// Handles, callbacks records, getters and exported size functions of the C message structs.
// Each message's source file instantiates these once, so that its load-time initialiser runs
// in the order of the library's units.
#ifndef SALTMARSH__REGISTRY_HPP_
#define SALTMARSH__REGISTRY_HPP_

#include <cstddef>
#include <cstdint>

#include "nested_types.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_c/identifier.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"
#include "typesupport_common/records.hpp"
#include "walks.hpp"

namespace saltmarsh
{

// The size entries of a record call the type's exported size functions; serialize and
// deserialize are the walks themselves.
template <class T>
uint32_t size_entry(const void * m)
{
  // Measuring starts at 0, as for a message at the front of the stream, while a nested message is
  // measured from the position its parent has reached. The start matters because of padding: the
  // string "hi" takes 7 bytes from 0 (count 4, text 2, terminator 1) but 10 from 1, with 3 bytes
  // of padding first.
  return static_cast<uint32_t>(nested_functions<T>::serialized_size(m, 0));
}

// Being constexpr, this lets each record be a compile-time constant, complete before any load-time
// initialiser runs; only the handle's identifier is left for load. The record keeps the two
// pointers, so they must outlive it, as the string literals passed by SALTMARSH_MESSAGE_HANDLE do.
template <class T>
constexpr message_type_support_callbacks_t callbacks(const char * ns, const char * name)
{
  // The entries are matched by position, so swapping ns and name would still compile. Naming
  // serialize and deserialize here instantiates the walks for T, which need its member list.
  return {
    ns,
    name,
    &serialize<T>,
    &deserialize<T>,
    &size_entry<T>,
    &typesupport_common::max_size_entry<&nested_functions<T>::max_serialized_size>};
}

}  // namespace saltmarsh

// Defines the C-linkage functions that nested_functions calls, so a parent message, possibly in
// another unit, reaches this type's walks through them. The message pointer must refer to a live
// struct of exactly this type, since the walk casts it back from void. In the maximum variant both
// flags are pure outputs: the nested codec passes them uninitialised and reads them after the
// call.
#define SALTMARSH_DEFINE_SIZE_FUNCTIONS(PKG, SUB, TYPE)             \
  extern "C" size_t get_serialized_size_##PKG##__##SUB##__##TYPE(   \
    const void * untyped_ros_message, size_t current_alignment)     \
  {                                                                 \
    return saltmarsh::serialized_size<PKG##__##SUB##__##TYPE>(      \
      untyped_ros_message, current_alignment);                      \
  }                                                                 \
  extern "C" size_t max_serialized_size_##PKG##__##SUB##__##TYPE(   \
    bool & full_bounded, bool & is_plain, size_t current_alignment) \
  {                                                                 \
    return saltmarsh::max_serialized_size<PKG##__##SUB##__##TYPE>(  \
      full_bounded, is_plain, current_alignment);                   \
  }

// The handle and record of one message type with its getter; the identifier is filled at load
// by SALTMARSH_MESSAGE_INITIALISER or by the service's initialiser.
#define SALTMARSH_MESSAGE_HANDLE(PKG, SUB, TYPE)                                               \
  namespace                                                                                    \
  {                                                                                            \
  constexpr message_type_support_callbacks_t TYPE##_callbacks =                                \
    saltmarsh::callbacks<PKG##__##SUB##__##TYPE>(#PKG "::" #SUB, #TYPE);                       \
  rosidl_message_type_support_t TYPE##_handle = {                                              \
    nullptr, &TYPE##_callbacks, get_message_typesupport_handle_function};                      \
  }                                                                                            \
  extern "C" const rosidl_message_type_support_t *                                             \
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE() \
  {                                                                                            \
    return &TYPE##_handle;                                                                     \
  }

// The constant exists only so that its initialiser calls identify while the library loads. The
// handle's identifier is null until then, but the getter returns the handle's address, so a
// pointer obtained earlier sees the identifier once it is filled. The macro needs the handle of
// the same unit and therefore follows SALTMARSH_MESSAGE_HANDLE.
#define SALTMARSH_MESSAGE_INITIALISER(TYPE)                                                 \
  namespace                                                                                 \
  {                                                                                         \
  const bool TYPE##_identified =                                                            \
    typesupport_common::identify(TYPE##_handle, rosidl_typesupport_fastrtps_c__identifier); \
  }

// Use it once per type in the whole library, because the size functions and the getter are
// external definitions. The specialisation of fields for the type must come before it, since the
// record and the size functions instantiate walks over that list. Internal names are built from
// TYPE alone, such as EventUser_handle, so two types of the same name cannot share a unit.
#define SALTMARSH_MESSAGE(PKG, SUB, TYPE)         \
  SALTMARSH_DEFINE_SIZE_FUNCTIONS(PKG, SUB, TYPE) \
  SALTMARSH_MESSAGE_HANDLE(PKG, SUB, TYPE)        \
  SALTMARSH_MESSAGE_INITIALISER(TYPE)

// The service handle and record. Its initialiser also identifies the request's and response's
// handles, which belong to the service, and points the record at them.
#define SALTMARSH_SERVICE(PKG, SUB, TYPE)                                                                 \
  namespace                                                                                               \
  {                                                                                                       \
  service_type_support_callbacks_t TYPE##_service_callbacks = {                                           \
    #PKG "::" #SUB, #TYPE, nullptr, nullptr};                                                             \
  rosidl_service_type_support_t TYPE##_service_handle = {                                                 \
    nullptr, &TYPE##_service_callbacks, get_service_typesupport_handle_function};                         \
  const bool TYPE##_service_identified = typesupport_common::register_service(                            \
    TYPE##_service_handle, TYPE##_service_callbacks, TYPE##_Request_handle,                               \
    TYPE##_Response_handle, rosidl_typesupport_fastrtps_c__identifier,                                    \
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE##_Request,   \
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE##_Response); \
  }                                                                                                       \
  extern "C" const rosidl_service_type_support_t *                                                        \
    rosidl_typesupport_fastrtps_c__get_service_type_support_handle__##PKG##__##SUB##__##TYPE()            \
  {                                                                                                       \
    return &TYPE##_service_handle;                                                                        \
  }

#endif  // SALTMARSH__REGISTRY_HPP_
