// The four operations of every message type, as walks over the type's member list.
#ifndef BRACKWATER__WALKS_HPP_
#define BRACKWATER__WALKS_HPP_

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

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
constexpr size_t member_count =
  std::tuple_size_v<std::remove_const_t<decltype(fields<T>::members)>>;

// The codec of member I of T.
template <class T, size_t I>
using codec_at = codec_of<decltype(std::declval<T &>().*std::get<I>(fields<T>::members))>;

template <class C, class = void>
struct single_byte : std::false_type
{
};
template <class C>
struct single_byte<C, std::void_t<decltype(C::single_byte)>> : std::true_type
{
};

// How many members from I on are single bytes on the wire.
template <class T, size_t I>
constexpr size_t byte_run()
{
  if constexpr (I < member_count<T>) {
    if constexpr (single_byte<codec_at<T, I>>::value) {
      return 1 + byte_run<T, I + 1>();
    }
  }
  return 0;
}

// Member I of a message of type T, const or not.
template <class T, size_t I, class M>
auto & member_at(M & m)
{
  return m.*std::get<I>(fields<T>::members);
}

// Neighbouring single bytes go as one array write. A stream that cannot take them all refuses
// before writing any; then they go one by one, as far as they fit, as they would alone.
template <class T, size_t I, size_t... K>
void write_bytes(const T & m, Cdr & cdr, std::index_sequence<K...>)
{
  const char bytes[] = {codec_at<T, I + K>::to_byte(member_at<T, I + K>(m))...};
  try {
    cdr.serializeArray(bytes, sizeof...(K));
  } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException &) {
    (codec_at<T, I + K>::write(cdr, member_at<T, I + K>(m)), ...);
  }
}

// Neighbouring single bytes come as one array read. With fewer bytes left the read refuses
// before taking any; then they are read one by one, up to the first missing, as alone.
template <class T, size_t I, size_t... K>
void read_bytes(Cdr & cdr, T & m, std::index_sequence<K...>)
{
  char bytes[sizeof...(K)];
  try {
    cdr.deserializeArray(bytes, sizeof...(K));
  } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException &) {
    (codec_at<T, I + K>::read(cdr, member_at<T, I + K>(m)), ...);
    return;
  }
  (codec_at<T, I + K>::from_byte(bytes[K], member_at<T, I + K>(m)), ...);
}

template <class T, size_t I = 0>
void serialize_from(const T & m, Cdr & cdr)
{
  if constexpr (I < member_count<T>) {
    constexpr size_t run = byte_run<T, I>();
    if constexpr (run >= 2) {
      write_bytes<T, I>(m, cdr, std::make_index_sequence<run>{});
      serialize_from<T, I + run>(m, cdr);
    } else {
      codec_at<T, I>::write(cdr, member_at<T, I>(m));
      serialize_from<T, I + 1>(m, cdr);
    }
  }
}

// Stops at the first member that refuses (only a nested-message sequence can).
template <class T, size_t I = 0>
bool deserialize_from(Cdr & cdr, T & m)
{
  if constexpr (I == member_count<T>) {
    return true;
  } else {
    constexpr size_t run = byte_run<T, I>();
    if constexpr (run >= 2) {
      read_bytes<T, I>(cdr, m, std::make_index_sequence<run>{});
      return deserialize_from<T, I + run>(cdr, m);
    } else {
      return codec_at<T, I>::read(cdr, member_at<T, I>(m)) && deserialize_from<T, I + 1>(cdr, m);
    }
  }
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
bool serialize(const T & m, Cdr & cdr)
{
  serialize_from(m, cdr);
  return true;
}

template <class T>
bool deserialize(Cdr & cdr, T & m)
{
  return deserialize_from(cdr, m);
}

template <class T>
size_t max_serialized_size(bool & bounded, bool & plain, size_t current_alignment)
{
  max_size_walk walk(current_alignment);
  std::apply(
    [&](auto... member) { (codec_of<decltype(std::declval<T &>().*member)>::max(walk), ...); },
    fields<T>::members);
  constexpr size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields<T>::members)>>;
  const size_t last_offset =
    walk.plain ? cdr_wire::member_offset(std::get<count - 1>(fields<T>::members)) : 0;
  return walk.finish(bounded, plain, last_offset);
}

}  // namespace brackwater

#endif  // BRACKWATER__WALKS_HPP_
