// The four operations of every C message type, as walks over the type's member list. The
// serialize and deserialize walks stop at the first member that refuses.
#ifndef SALTMARSH__WALKS_HPP_
#define SALTMARSH__WALKS_HPP_

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "field_codecs.hpp"

namespace saltmarsh
{

// One member of a C struct with the lines that name it.
template <class M>
struct field
{
  M member;
  field_lines lines;
};

#define SALTMARSH_FIELD(TYPE, NAME)                                        \
  ::saltmarsh::field<decltype(&TYPE::NAME)>                                \
  {                                                                        \
    &TYPE::NAME,                                                           \
    {                                                                      \
      SALTMARSH_LINE("failed to create array for field '" #NAME "'"),      \
        SALTMARSH_LINE("failed to assign string into field '" #NAME "'\n") \
    }                                                                      \
  }

// Specialised once per message type: `static constexpr auto members`, a tuple of fields in wire
// order.
template <class T>
struct fields;

template <class M>
using codec_of = codec<std::remove_cv_t<std::remove_reference_t<M>>>;

template <class T>
bool serialize(const void * untyped, Cdr & cdr)
{
  if (untyped == nullptr) {
    return fail(null_message_line);
  }
  const T & m = *static_cast<const T *>(untyped);
  return std::apply(
    [&](const auto &... f) {
      return (codec_of<decltype(m.*f.member)>::write(cdr, m.*f.member, f.lines) && ...);
    },
    fields<T>::members);
}

template <class T>
bool deserialize(Cdr & cdr, void * untyped)
{
  if (untyped == nullptr) {
    return fail(null_message_line);
  }
  T & m = *static_cast<T *>(untyped);
  return std::apply(
    [&](const auto &... f) {
      return (codec_of<decltype(m.*f.member)>::read(cdr, m.*f.member, f.lines) && ...);
    },
    fields<T>::members);
}

template <class T>
size_t serialized_size(const void * untyped, size_t current_alignment)
{
  const T & m = *static_cast<const T *>(untyped);
  size_t pos = current_alignment;
  std::apply(
    [&](const auto &... f) {
      ((pos = codec_of<decltype(m.*f.member)>::size(m.*f.member, pos)), ...);
    },
    fields<T>::members);
  return pos - current_alignment;
}

template <class T>
size_t max_serialized_size(bool & bounded, bool & plain, size_t current_alignment)
{
  max_size_walk walk(current_alignment);
  std::apply(
    [&](const auto &... f) { (codec_of<decltype(std::declval<T &>().*f.member)>::max(walk), ...); },
    fields<T>::members);
  constexpr size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields<T>::members)>>;
  const size_t last_offset =
    walk.plain ? cdr_wire::member_offset(std::get<count - 1>(fields<T>::members).member) : 0;
  return walk.finish(bounded, plain, last_offset);
}

}  // namespace saltmarsh

#endif  // SALTMARSH__WALKS_HPP_
