// The four operations of every message type, as walks over the type's member list.
#ifndef BRACKWATER__WALKS_HPP_
#define BRACKWATER__WALKS_HPP_

#include <cstddef>
#include <cstring>
#include <tuple>
#include <utility>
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
constexpr size_t member_count = std::tuple_size_v<std::remove_const_t<decltype(fields<T>::members)>>;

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

template <class C, class M, class = void>
struct writes_direct : std::false_type
{
};
template <class C, class M>
struct writes_direct<
  C, M, std::void_t<decltype(C::write_direct(std::declval<direct_out &>(), std::declval<const M &>()))>>
: std::true_type
{
};

// Whether every member of T can be written directly: no nested message, no 8-byte value.
template <class T, size_t... I>
constexpr bool all_direct(std::index_sequence<I...>)
{
  return (
    writes_direct<
      codec_at<T, I>, std::remove_reference_t<decltype(member_at<T, I>(std::declval<T &>()))>>::value &&
    ...);
}

// The direct write costs a few stream calls of its own (room, alignment, first and last
// member): worth it from about eight members on, each of which would be a call.
inline constexpr size_t direct_write_members = 8;

template <class T>
constexpr bool direct_writable = member_count<T> >= direct_write_members &&
                                 all_direct<T>(std::make_index_sequence<member_count<T>>{});

// Messages up to the size whose room is checked by reading it are written directly when they
// can be; above it, the per-field writes cost next to nothing beside the copies.
inline constexpr size_t direct_write_limit = cdr_wire::read_through_limit;

template <class T, size_t... I>
void write_direct_members(const T & m, direct_out & out, std::index_sequence<I...>)
{
  (codec_at<T, I + 1>::write_direct(out, member_at<T, I + 1>(m)), ...);
}

// Writes the message into the stream's buffer in place, with the bytes, alignment, final
// position and alignment state that the per-field writes give. Only when the stream's byte
// order is the host's and its buffer already holds room for the whole message, so that it
// never grows meanwhile. The first member goes through the stream (its alignment depends on
// what the stream wrote before), then the middle ones directly, then the last one through the
// stream (so that the stream ends as after a per-field write). False, with the stream as it
// was, when not done.
template <class T>
bool write_direct(const T & m, Cdr & cdr)
{
  if (cdr.endianness() != Cdr::DEFAULT_ENDIAN) {
    return false;
  }
  Cdr::state start = cdr.getState();
  const size_t start_length = cdr.getSerializedDataLength();
  // The position's distance from the alignment origin, modulo 4: a byte, then a 4-byte value,
  // into room that is there, whose bytes are put back as they were.
  if (!cdr_wire::holds_at_least(cdr, 8)) {
    return false;
  }
  char * const at = cdr.getCurrentPosition();
  char saved[8];
  std::memcpy(saved, at, sizeof(saved));
  cdr.serialize('\0');
  cdr.serialize(uint32_t{0});
  const size_t probe_pad = cdr.getSerializedDataLength() - start_length - 5;
  const size_t first = (4 - (1 + probe_pad) % 4) % 4;
  cdr.setState(start);
  std::memcpy(at, saved, sizeof(saved));
  const size_t size = serialized_size(m, first);
  if (size > direct_write_limit || !cdr_wire::holds_at_least(cdr, size)) {
    return false;
  }
  codec_at<T, 0>::write(cdr, member_at<T, 0>(m));
  const size_t before_middle = cdr.getSerializedDataLength() - start_length;
  direct_out out{cdr.getCurrentPosition(), (first + before_middle) % 4};
  write_direct_members(m, out, std::make_index_sequence<member_count<T> - 2>{});
  cdr.jump(out.pos);
  // The last byte written directly was a byte, or ended a 4-byte value at an aligned
  // position: a stream that last wrote a byte aligns what follows alike.
  const char none = 0;
  cdr.serializeArray(&none, 0);
  constexpr size_t last = member_count<T> - 1;
  codec_at<T, last>::write(cdr, member_at<T, last>(m));
  return true;
}

template <class T>
bool serialize(const T & m, Cdr & cdr)
{
  if constexpr (direct_writable<T>) {
    if (write_direct(m, cdr)) {
      return true;
    }
  }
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
