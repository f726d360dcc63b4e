// How to hold one message of any type in memory, and where its fields are, as an introspection
// type support describes them.
#ifndef CORE_INTROSPECTION__TYPE_DESCRIPTION_HPP_
#define CORE_INTROSPECTION__TYPE_DESCRIPTION_HPP_

#include <cstddef>
#include <string>

#include "rosidl_runtime_c/message_type_support_struct.h"

namespace core_introspection
{

// One message type, of the C structs or of the C++ classes. It points at the type support's
// static members record only, so copies are cheap and never outlive what they describe.
class type_description
{
public:
  // From an introspection handle of either language (or a handle whose lookup leads to one);
  // throws std::invalid_argument otherwise.
  explicit type_description(const rosidl_message_type_support_t * handle);

  // "core/msg/RobotReport"
  std::string name() const;
  size_t size() const;
  void init(void * message) const;  // every field at its default value
  void fini(void * message) const;

  bool is_c() const { return c_members_ != nullptr; }
  const void * members() const { return is_c() ? c_members_ : cpp_members_; }

private:
  const void * c_members_ = nullptr;
  const void * cpp_members_ = nullptr;
};

}  // namespace core_introspection

#endif  // CORE_INTROSPECTION__TYPE_DESCRIPTION_HPP_
