// Where the counts and string lengths of a serialized message stand, found by walking its bytes
// with the message's C++ introspection: the positions a hostile peer would change.
#ifndef WIRE_MAP_HPP_
#define WIRE_MAP_HPP_

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cdr_test_support/stream.hpp"
#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

namespace wire
{

struct mark
{
  enum kind_t { sequence, string } kind;
  size_t at;          // offset of the 4-byte count or length, from the message's start
  uint32_t value;     // the count or length found there
  size_t depth;       // 0 for a member of the message itself, 1 inside a nested message
  std::string path;
};

using members_t = rosidl_typesupport_introspection_cpp::MessageMembers;

inline const members_t * members_of(const rosidl_message_type_support_t * handle)
{
  const char * id = rosidl_typesupport_introspection_cpp::typesupport_identifier;
  if (std::strcmp(handle->typesupport_identifier, id) != 0) {
    handle = get_message_typesupport_handle(handle, id);
  }
  return static_cast<const members_t *>(handle->data);
}

template <class T>
const members_t * members_of()
{
  return members_of(rosidl_typesupport_introspection_cpp::get_message_type_support_handle<T>());
}

// Walks little-endian bytes of a message that starts at alignment 0.
class walker
{
public:
  explicit walker(const cdr_test::bytes & b) : b_(b) {}

  std::vector<mark> walk(const members_t * m)
  {
    message(m, "", 0);
    if (pos_ != b_.size()) {
      throw std::runtime_error("walk ended at " + std::to_string(pos_));
    }
    return marks_;
  }

private:
  void align(size_t width) { pos_ += (width - pos_ % width) % width; }

  uint32_t count(mark::kind_t kind, size_t depth, const std::string & path)
  {
    align(4);
    if (pos_ + 4 > b_.size()) {
      throw std::runtime_error("count past the end at " + path);
    }
    uint32_t v = 0;
    std::memcpy(&v, &b_[pos_], 4);
    marks_.push_back({kind, pos_, v, depth, path});
    pos_ += 4;
    return v;
  }

  void message(const members_t * m, const std::string & prefix, size_t depth)
  {
    for (uint32_t i = 0; i < m->member_count_; ++i) {
      const auto & f = m->members_[i];
      const std::string path = prefix + f.name_;
      if (!f.is_array_) {
        element(f, path, depth);
      } else if (f.array_size_ > 0 && !f.is_upper_bound_) {
        for (size_t k = 0; k < f.array_size_; ++k) {
          element(f, path + "[" + std::to_string(k) + "]", depth);
        }
      } else {
        const uint32_t n = count(mark::sequence, depth, path);
        for (uint32_t k = 0; k < n; ++k) {
          element(f, path + "[" + std::to_string(k) + "]", depth);
        }
      }
    }
  }

  void element(
    const rosidl_typesupport_introspection_cpp::MessageMember & f, const std::string & path,
    size_t depth)
  {
    namespace t = rosidl_typesupport_introspection_cpp;
    size_t width = 0;
    switch (f.type_id_) {
      case t::ROS_TYPE_STRING:
        pos_ += count(mark::string, depth, path);
        return;
      case t::ROS_TYPE_MESSAGE:
        message(members_of(f.members_), path + ".", depth + 1);
        return;
      case t::ROS_TYPE_BOOLEAN:
      case t::ROS_TYPE_OCTET:
      case t::ROS_TYPE_UINT8:
      case t::ROS_TYPE_INT8:
      case t::ROS_TYPE_CHAR:
        width = 1;
        break;
      case t::ROS_TYPE_UINT16:
      case t::ROS_TYPE_INT16:
        width = 2;
        break;
      case t::ROS_TYPE_FLOAT:
      case t::ROS_TYPE_UINT32:
      case t::ROS_TYPE_INT32:
        width = 4;
        break;
      case t::ROS_TYPE_DOUBLE:
      case t::ROS_TYPE_UINT64:
      case t::ROS_TYPE_INT64:
        width = 8;
        break;
      default:
        throw std::runtime_error("unexpected field kind at " + path);
    }
    align(width);
    pos_ += width;
  }

  const cdr_test::bytes & b_;
  size_t pos_ = 0;
  std::vector<mark> marks_;
};

// The marks of bytes that a message of type T serialized to.
template <class T>
std::vector<mark> marks_of(const cdr_test::bytes & b)
{
  return walker(b).walk(members_of<T>());
}

// `b` with the 4 bytes at `at` replaced by `v`, little-endian.
inline cdr_test::bytes with_u32(cdr_test::bytes b, size_t at, uint32_t v)
{
  std::memcpy(&b[at], &v, 4);
  return b;
}

}  // namespace wire

#endif  // WIRE_MAP_HPP_
