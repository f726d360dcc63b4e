// Declarations of the exported functions of one message type of the C structs: the size and
// maximum-size functions and the handle getter, all with C linkage.
#ifndef SALTMARSH__DECLARE_H_
#define SALTMARSH__DECLARE_H_

#include <stddef.h>

#include "rosidl_runtime_c/message_type_support_struct.h"

#define SALTMARSH_PUBLIC __attribute__((visibility("default")))

#define SALTMARSH_DECLARE_MESSAGE(PKG, SUB, TYPE)                                               \
  extern "C" {                                                                                  \
  SALTMARSH_PUBLIC size_t get_serialized_size_##PKG##__##SUB##__##TYPE(                         \
    const void * untyped_ros_message, size_t current_alignment);                                \
  SALTMARSH_PUBLIC size_t max_serialized_size_##PKG##__##SUB##__##TYPE(                         \
    bool & full_bounded, bool & is_plain, size_t current_alignment);                            \
  SALTMARSH_PUBLIC const rosidl_message_type_support_t *                                        \
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__##PKG##__##SUB##__##TYPE(); \
  }

#endif  // SALTMARSH__DECLARE_H_
