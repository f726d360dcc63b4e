// Wire codec of every field kind of the C++ message classes: how a member is written, read and
// sized, and what it adds to the maximum size. The messages only list their members; the walks
// dispatch on member type.
#ifndef BRACKWATER__FIELD_CODECS_HPP_
#define BRACKWATER__FIELD_CODECS_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cdr_wire/bytes_left.hpp"
#include "cdr_wire/fixed_kinds.hpp"
#include "cdr_wire/size_rules.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"

namespace brackwater
{

using cdr_wire::max_size_walk;
using eprosima::fastcdr::Cdr;

// Characters of a text up to its first NUL: what Cdr::serialize(const char *) writes of it.
inline size_t text_length(const std::string & s)
{
  const char * text = s.c_str();
  size_t n = 0;
  while (n < s.size() && text[n] != '\0') {
    ++n;
  }
  return n;
}

// The four typed functions of a message type that others nest, by the type's exported names.
// Specialised per type (typed_functions.hpp).
template <class T>
struct typed_functions;

// Primary template: a nested message, reached through its own typed functions. Their results
// are not consulted.
template <class T>
struct codec
{
  using nested = typed_functions<T>;
  static void write(Cdr & cdr, const T & m) { nested::serialize(m, cdr); }
  static bool read(Cdr & cdr, T & m)
  {
    nested::deserialize(cdr, m);
    return true;
  }
  static size_t size(const T & m, size_t pos) { return pos + nested::serialized_size(m, pos); }
  static void max(max_size_walk & walk)
  {
    bool bounded;
    bool plain;
    const size_t size = nested::max_serialized_size(bounded, plain, walk.pos);
    walk.nested(size, bounded, plain);
  }
};

// Booleans, integers, floats and float arrays: the shared fixed-kind operations.
template <class T>
struct fixed : cdr_wire::fixed_kind<T>
{
  static bool read(Cdr & cdr, T & v)
  {
    cdr_wire::fixed_kind<T>::read(cdr, v);
    return true;
  }
};

// Booleans and 8-bit integers are single bytes without alignment: the walks write and read
// neighbouring ones together, through these.
template <class T>
struct byte_fixed : fixed<T>
{
  static constexpr bool single_byte = true;
  static char to_byte(T v) { return static_cast<char>(v); }
  static void from_byte(char b, T & v) { v = static_cast<T>(b); }
};

template <>
struct codec<bool> : byte_fixed<bool>
{
  static char to_byte(bool v) { return v ? 1 : 0; }
  static void from_byte(char b, bool & v) { v = b != 0; }  // any non-zero byte is true
};
template <>
struct codec<uint8_t> : byte_fixed<uint8_t>
{
};
template <>
struct codec<int8_t> : byte_fixed<int8_t>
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
struct codec<std::array<float, N>> : fixed<std::array<float, N>>
{
};

template <>
struct codec<std::string>
{
  // Written up to the first NUL, as the text that a C reader would see, the way
  // Cdr::serialize(const char *) writes it (length, then the text and its NUL; when the text
  // does not fit, the stream goes back before the length), but without measuring the text
  // again: only its own characters are searched for a NUL.
  static void write(Cdr & cdr, const std::string & s)
  {
    const size_t n = text_length(s);
    Cdr::state before_length = cdr.getState();
    cdr.serialize(static_cast<uint32_t>(n + 1));
    try {
      cdr.serializeArray(s.c_str(), n + 1);
    } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException &) {
      cdr.setState(before_length);
      throw;
    }
  }
  static bool read(Cdr & cdr, std::string & s)
  {
    cdr.deserialize(s);
    return true;
  }
  static size_t size(const std::string & s, size_t pos)
  {
    return cdr_wire::after_string(pos, s.size());
  }
  static void max(max_size_walk & walk) { walk.unbounded_string(); }
};

// Sequences of uint8, float32 and strings: Fast-CDR's vector operations write the count and
// the elements, check a count against the bytes left before resizing, and put the stream back
// before the count when the elements fail.
template <class E>
struct vector_codec
{
  static void write(Cdr & cdr, const std::vector<E> & v) { cdr.serialize(v); }
  static bool read(Cdr & cdr, std::vector<E> & v)
  {
    cdr.deserialize(v);
    return true;
  }
  static size_t size(const std::vector<E> & v, size_t pos)
  {
    return cdr_wire::after_sequence(pos, v.size(), sizeof(E));
  }
  static void max(max_size_walk & walk) { walk.unbounded_sequence(); }
};

template <>
struct codec<std::vector<uint8_t>> : vector_codec<uint8_t>
{
};

template <>
struct codec<std::vector<float>> : vector_codec<float>
{
};

template <>
struct codec<std::vector<std::string>> : vector_codec<std::string>
{
  static size_t size(const std::vector<std::string> & v, size_t pos)
  {
    pos = cdr_wire::after_count(pos);
    for (const auto & s : v) {
      pos = cdr_wire::after_string(pos, s.size());
    }
    return pos;
  }
};

// Booleans go through the stream's boolean-sequence operations, which refuse element bytes
// other than 0 and 1.
template <>
struct codec<std::vector<bool>> : vector_codec<bool>
{
};

inline constexpr char sequence_exceeds_buffer_line[] = "sequence size exceeds remaining buffer\n";

// Sequences of nested messages: the count is checked against the bytes left (one byte per
// element) with the stream staying behind the count; a refusal is a line and false.
template <class E>
struct codec<std::vector<E>>
{
  using nested = typed_functions<E>;
  static void write(Cdr & cdr, const std::vector<E> & v)
  {
    cdr.serialize(static_cast<int32_t>(v.size()));
    for (const auto & e : v) {
      nested::serialize(e, cdr);
    }
  }
  static bool read(Cdr & cdr, std::vector<E> & v)
  {
    uint32_t n;
    if (!cdr_wire::read_count_that_fits(cdr, n)) {
      fwrite(sequence_exceeds_buffer_line, 1, sizeof(sequence_exceeds_buffer_line) - 1, stderr);
      return false;
    }
    v.resize(n);
    for (auto & e : v) {
      nested::deserialize(cdr, e);
    }
    return true;
  }
  static size_t size(const std::vector<E> & v, size_t pos)
  {
    pos = cdr_wire::after_count(pos);
    for (const auto & e : v) {
      pos += nested::serialized_size(e, pos);
    }
    return pos;
  }
  static void max(max_size_walk & walk) { walk.unbounded_sequence(); }
};

}  // namespace brackwater

#endif  // BRACKWATER__FIELD_CODECS_HPP_
