// The four operations of every message type, as walks over the type's member list.
#ifndef BRACKWATER__WALKS_HPP_
#define BRACKWATER__WALKS_HPP_

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "field_codecs.hpp"

namespace brackwater
{

// Specialised once per message type: `static constexpr auto members`, a tuple of pointers to
// the members in wire order.
template <class T>
struct fields;

template <class M>
using codec_of = codec<std::remove_cv_t<std::remove_reference_t<M>>>;

template <class T>
bool serialize(const T & m, Cdr & cdr)
{
  std::apply(
    [&](auto... member) { (codec_of<decltype(m.*member)>::write(cdr, m.*member), ...); },
    fields<T>::members);
  return true;
}

// Stops at the first member that refuses (only a nested-message sequence can).
template <class T>
bool deserialize(Cdr & cdr, T & m)
{
  return std::apply(
    [&](auto... member) { return (codec_of<decltype(m.*member)>::read(cdr, m.*member) && ...); },
    fields<T>::members);
}

template <class T>
size_t serialized_size(const T & m, size_t current_alignment)
{
  size_t pos = current_alignment;
  std::apply(
    [&](auto... member) { ((pos = codec_of<decltype(m.*member)>::size(m.*member, pos)), ...); },
    fields<T>::members);
  return pos - current_alignment;
}

template <class T>
size_t max_serialized_size(bool & bounded, bool & plain, size_t current_alignment)
{
  bound b(current_alignment);
  std::apply(
    [&](auto... member) { (codec_of<decltype(std::declval<T &>().*member)>::max(b), ...); },
    fields<T>::members);
  constexpr size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields<T>::members)>>;
  const size_t last_offset =
    b.plain ? cdr_wire::member_offset(std::get<count - 1>(fields<T>::members)) : 0;
  return b.finish(bounded, plain, last_offset);
}

}  // namespace brackwater

#endif  // BRACKWATER__WALKS_HPP_
