// Declarations of the exported functions of one message type of the C++ classes: the four
// typed functions and both handle getters.
#ifndef BRACKWATER__DECLARE_HPP_
#define BRACKWATER__DECLARE_HPP_

#include <cstddef>

#include "brackwater/visibility_control.hpp"
#include "fastcdr/Cdr.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support_decl.hpp"

#define BRACKWATER_DECLARE_MESSAGE(PKG, SUB, TYPE)                                              \
  namespace PKG::SUB::typesupport_fastrtps_cpp                                                  \
  {                                                                                             \
  BRACKWATER_PUBLIC bool cdr_serialize(                                                         \
    const PKG::SUB::TYPE & ros_message, eprosima::fastcdr::Cdr & cdr);                          \
  BRACKWATER_PUBLIC bool cdr_deserialize(                                                       \
    eprosima::fastcdr::Cdr & cdr, PKG::SUB::TYPE & ros_message);                                \
  BRACKWATER_PUBLIC size_t                                                                      \
  get_serialized_size(const PKG::SUB::TYPE & ros_message, size_t current_alignment);            \
  BRACKWATER_PUBLIC size_t                                                                      \
    max_serialized_size_##TYPE(bool & full_bounded, bool & is_plain, size_t current_alignment); \
  }                                                                                             \
  namespace rosidl_typesupport_fastrtps_cpp                                                     \
  {                                                                                             \
  template <>                                                                                   \
  BRACKWATER_PUBLIC const rosidl_message_type_support_t *                                       \
  get_message_type_support_handle<PKG::SUB::TYPE>();                                            \
  }                                                                                             \
  extern "C" BRACKWATER_PUBLIC const rosidl_message_type_support_t *                            \
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__##PKG##__##SUB##__##TYPE();

#endif  // BRACKWATER__DECLARE_HPP_
