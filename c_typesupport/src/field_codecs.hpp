// Wire codec of every field kind of the C message structs: how a member is written, read and
// sized, and what it adds to the maximum size, with the checks and failure lines of this side.
// The messages only list their members; the walks dispatch on member type.
#ifndef SALTMARSH__FIELD_CODECS_HPP_
#define SALTMARSH__FIELD_CODECS_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cdr_wire/bytes_left.hpp"
#include "cdr_wire/fixed_kinds.hpp"
#include "cdr_wire/size_rules.hpp"
#include "fastcdr/Cdr.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/primitives_sequence.h"
#include "rosidl_runtime_c/primitives_sequence_functions.h"
#include "rosidl_runtime_c/string.h"
#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace saltmarsh
{

using cdr_wire::max_size_walk;
using eprosima::fastcdr::Cdr;

// A fixed failure line and its length, without a terminating NUL.
struct line
{
  const char * text;
  size_t size;
};

#define SALTMARSH_LINE(text) \
  ::saltmarsh::line { text, sizeof(text) - 1 }

// One write of exactly the line's bytes; the refusal's result.
inline bool fail(const line & l)
{
  fwrite(l.text, 1, l.size, stderr);
  return false;
}

inline constexpr line null_message_line = SALTMARSH_LINE("ros message handle is null\n");
inline constexpr line capacity_line = SALTMARSH_LINE("string capacity not greater than size\n");
inline constexpr line terminator_line = SALTMARSH_LINE("string not null-terminated\n");
inline constexpr line exceeds_buffer_line =
  SALTMARSH_LINE("sequence size exceeds remaining buffer\n");

// The lines that name a field: a failed sequence creation, a failed string assignment.
struct field_lines
{
  line create;
  line assign;
};

// The callbacks record of a nested type, behind its handle.
inline const message_type_support_callbacks_t & record_of(const rosidl_message_type_support_t * h)
{
  return *static_cast<const message_type_support_callbacks_t *>(h->data);
}

// Exported functions of a nested C type, by type: handle getter, size and maximum size.
// Specialised per type (nested_types.hpp).
template <class T>
struct nested_functions;

// Primary template: a nested message, through its handle's record for serialize and deserialize
// (the getter is asked each time) and its exported size functions.
template <class T>
struct codec
{
  using nested = nested_functions<T>;
  static bool write(Cdr & cdr, const T & m, const field_lines &)
  {
    return record_of(nested::handle()).cdr_serialize(&m, cdr);
  }
  static bool read(Cdr & cdr, T & m, const field_lines &)
  {
    return record_of(nested::handle()).cdr_deserialize(cdr, &m);
  }
  static size_t size(const T & m, size_t pos) { return pos + nested::serialized_size(&m, pos); }
  static void max(max_size_walk & walk)
  {
    bool bounded;
    bool plain;
    const size_t size = nested::max_serialized_size(bounded, plain, walk.pos);
    walk.nested(size, bounded, plain);
  }
};

// Booleans, integers, floats and float arrays: the shared fixed-kind operations, which refuse
// nothing.
template <class T>
struct fixed : cdr_wire::fixed_kind<T>
{
  static bool write(Cdr & cdr, const T & v, const field_lines &)
  {
    cdr_wire::fixed_kind<T>::write(cdr, v);
    return true;
  }
  static bool read(Cdr & cdr, T & v, const field_lines &)
  {
    cdr_wire::fixed_kind<T>::read(cdr, v);
    return true;
  }
};

template <>
struct codec<bool> : fixed<bool>
{
};
template <>
struct codec<uint8_t> : fixed<uint8_t>
{
};
template <>
struct codec<int8_t> : fixed<int8_t>
{
};
template <>
struct codec<int32_t> : fixed<int32_t>
{
};
template <>
struct codec<uint32_t> : fixed<uint32_t>
{
};
template <>
struct codec<float> : fixed<float>
{
};
template <>
struct codec<double> : fixed<double>
{
};
template <size_t N>
struct codec<float[N]> : fixed<float[N]>
{
};

// A string must hold its terminator inside its capacity before it is written.
inline bool write_string(Cdr & cdr, const rosidl_runtime_c__String & s)
{
  if (s.capacity == 0 || s.capacity <= s.size) {
    return fail(capacity_line);
  }
  if (s.data[s.size] != '\0') {
    return fail(terminator_line);
  }
  cdr.serialize(s.data);
  return true;
}

// The text goes through one temporary; the member receives it up to its first NUL.
inline bool read_string(Cdr & cdr, rosidl_runtime_c__String & s, const line & assign_line)
{
  std::string text;
  cdr.deserialize(text);
  if (s.data == nullptr) {
    rosidl_runtime_c__String__init(&s);
  }
  if (!rosidl_runtime_c__String__assign(&s, text.c_str())) {
    return fail(assign_line);
  }
  return true;
}

template <>
struct codec<rosidl_runtime_c__String>
{
  static bool write(Cdr & cdr, const rosidl_runtime_c__String & s, const field_lines &)
  {
    return write_string(cdr, s);
  }
  static bool read(Cdr & cdr, rosidl_runtime_c__String & s, const field_lines & lines)
  {
    return read_string(cdr, s, lines.assign);
  }
  static size_t size(const rosidl_runtime_c__String & s, size_t pos)
  {
    return cdr_wire::after_string(pos, s.size);
  }
  static void max(max_size_walk & walk) { walk.unbounded_string(); }
};

inline void write_count(Cdr & cdr, size_t size) { cdr.serialize(static_cast<int32_t>(size)); }

// Reads a sequence's count and tests it against the bytes left, one byte per element, with
// the stream staying behind the count. Nothing is released or allocated before it passes.
inline bool read_count(Cdr & cdr, uint32_t & count)
{
  return cdr_wire::read_count_that_fits(cdr, count) || fail(exceeds_buffer_line);
}

// Every sequence read releases the member when it holds storage and creates it anew with the
// count read, whatever it held before.
template <class Seq, bool (*Init)(Seq *, size_t), void (*Fini)(Seq *)>
bool recreate(Seq & seq, uint32_t count, const field_lines & lines)
{
  if (seq.data != nullptr) {
    Fini(&seq);
  }
  return Init(&seq, count) || fail(lines.create);
}

// uint8, float32 and boolean sequences: the count and one array operation on write.
template <class Seq, class E, bool (*Init)(Seq *, size_t), void (*Fini)(Seq *)>
struct primitive_sequence_codec
{
  static bool write(Cdr & cdr, const Seq & seq, const field_lines &)
  {
    write_count(cdr, seq.size);
    cdr.serializeArray(seq.data, seq.size);
    return true;
  }
  static bool read(Cdr & cdr, Seq & seq, const field_lines & lines)
  {
    uint32_t count;
    if (!read_count(cdr, count) || !recreate<Seq, Init, Fini>(seq, count, lines)) {
      return false;
    }
    read_elements(cdr, seq.data, count);
    return true;
  }
  static size_t size(const Seq & seq, size_t pos)
  {
    return cdr_wire::after_sequence(pos, seq.size, sizeof(E));
  }
  static void max(max_size_walk & walk) { walk.unbounded_sequence(); }

private:
  static void read_elements(Cdr & cdr, float * data, uint32_t count)
  {
    cdr.deserializeArray(data, count);
  }
  static void read_elements(Cdr & cdr, uint8_t * data, uint32_t count)
  {
    cdr.deserializeArray(reinterpret_cast<char *>(data), count);
  }
  // One byte at a time, so that any non-zero byte reads as true.
  static void read_elements(Cdr & cdr, bool * data, uint32_t count)
  {
    for (uint32_t i = 0; i < count; ++i) {
      cdr_wire::fixed_kind<bool>::read(cdr, data[i]);
    }
  }
};

template <>
struct codec<rosidl_runtime_c__uint8__Sequence>
: primitive_sequence_codec<
    rosidl_runtime_c__uint8__Sequence, uint8_t, rosidl_runtime_c__uint8__Sequence__init,
    rosidl_runtime_c__uint8__Sequence__fini>
{
};

template <>
struct codec<rosidl_runtime_c__float__Sequence>
: primitive_sequence_codec<
    rosidl_runtime_c__float__Sequence, float, rosidl_runtime_c__float__Sequence__init,
    rosidl_runtime_c__float__Sequence__fini>
{
};

template <>
struct codec<rosidl_runtime_c__boolean__Sequence>
: primitive_sequence_codec<
    rosidl_runtime_c__boolean__Sequence, bool, rosidl_runtime_c__boolean__Sequence__init,
    rosidl_runtime_c__boolean__Sequence__fini>
{
};

template <>
struct codec<rosidl_runtime_c__String__Sequence>
{
  using Seq = rosidl_runtime_c__String__Sequence;

  // The first faulty element ends the write; the count and the elements before it stay.
  static bool write(Cdr & cdr, const Seq & seq, const field_lines &)
  {
    write_count(cdr, seq.size);
    for (size_t i = 0; i < seq.size; ++i) {
      if (!write_string(cdr, seq.data[i])) {
        return false;
      }
    }
    return true;
  }
  static bool read(Cdr & cdr, Seq & seq, const field_lines & lines)
  {
    uint32_t count;
    if (
      !read_count(cdr, count) ||
      !recreate<
        Seq, rosidl_runtime_c__String__Sequence__init, rosidl_runtime_c__String__Sequence__fini>(
        seq, count, lines)) {
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!read_string(cdr, seq.data[i], lines.assign)) {
        return false;
      }
    }
    return true;
  }
  static size_t size(const Seq & seq, size_t pos)
  {
    pos = cdr_wire::after_count(pos);
    for (size_t i = 0; i < seq.size; ++i) {
      pos = cdr_wire::after_string(pos, seq.data[i].size);
    }
    return pos;
  }
  static void max(max_size_walk & walk) { walk.unbounded_sequence(); }
};

// Sequences of nested messages: the element type's record is looked up once per field, before
// the count; the first element that fails ends the entry.
template <class Seq, class E, bool (*Init)(Seq *, size_t), void (*Fini)(Seq *)>
struct nested_sequence_codec
{
  using nested = nested_functions<E>;
  static bool write(Cdr & cdr, const Seq & seq, const field_lines &)
  {
    const auto & record = record_of(nested::handle());
    write_count(cdr, seq.size);
    for (size_t i = 0; i < seq.size; ++i) {
      if (!record.cdr_serialize(&seq.data[i], cdr)) {
        return false;
      }
    }
    return true;
  }
  static bool read(Cdr & cdr, Seq & seq, const field_lines & lines)
  {
    const auto & record = record_of(nested::handle());
    uint32_t count;
    if (!read_count(cdr, count) || !recreate<Seq, Init, Fini>(seq, count, lines)) {
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!record.cdr_deserialize(cdr, &seq.data[i])) {
        return false;
      }
    }
    return true;
  }
  static size_t size(const Seq & seq, size_t pos)
  {
    pos = cdr_wire::after_count(pos);
    for (size_t i = 0; i < seq.size; ++i) {
      pos += nested::serialized_size(&seq.data[i], pos);
    }
    return pos;
  }
  static void max(max_size_walk & walk) { walk.unbounded_sequence(); }
};

}  // namespace saltmarsh

#endif  // SALTMARSH__FIELD_CODECS_HPP_
