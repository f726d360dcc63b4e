// Wire codec of every field kind of the C++ message classes: how a member is written, read,
// sized and bounded. The messages only list their members; the walks dispatch on member type.
#ifndef BRACKWATER__FIELD_CODECS_HPP_
#define BRACKWATER__FIELD_CODECS_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fastcdr/Cdr.h"
#include "typesupport_common/fixed_kinds.hpp"
#include "typesupport_common/size_rules.hpp"

namespace brackwater
{

using cdr_wire::bound;
using eprosima::fastcdr::Cdr;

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
  static void max(bound & b)
  {
    bool bounded;
    bool plain;
    const size_t size = nested::max_serialized_size(bounded, plain, b.pos);
    b.nested(size, bounded, plain);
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
struct codec<std::array<float, N>> : fixed<std::array<float, N>>
{
};

template <>
struct codec<std::string>
{
  // Written up to the first NUL, as the text that a C reader would see.
  static void write(Cdr & cdr, const std::string & s) { cdr.serialize(s.c_str()); }
  static bool read(Cdr & cdr, std::string & s)
  {
    cdr.deserialize(s);
    return true;
  }
  static size_t size(const std::string & s, size_t pos)
  {
    return cdr_wire::after_string(pos, s.size());
  }
  static void max(bound & b) { b.unbounded_string(); }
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
  static void max(bound & b) { b.unbounded_sequence(); }
};

// Sequences of plain numbers: when the stream's byte order is the host's and the stream holds
// every element, the vector is filled straight from the received bytes in one copy, instead of
// being zero-filled by a resize and then copied. An empty sequence, another byte order and every
// refusal go through Fast-CDR's own sequence read, so that bytes, refusals and exceptions stay
// the same.
template <class E>
struct plain_vector_codec : vector_codec<E>
{
  // Reads an element from memory of any alignment.
  struct element_reader
  {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    using pointer = const E *;
    using reference = E;

    const char * at;
    E operator*() const
    {
      E e;
      std::memcpy(&e, at, sizeof(E));
      return e;
    }
    element_reader & operator++()
    {
      at += sizeof(E);
      return *this;
    }
    element_reader operator++(int)
    {
      element_reader before = *this;
      at += sizeof(E);
      return before;
    }
    element_reader & operator--()
    {
      at -= sizeof(E);
      return *this;
    }
    element_reader & operator+=(difference_type n)
    {
      at += n * static_cast<difference_type>(sizeof(E));
      return *this;
    }
    element_reader & operator-=(difference_type n) { return *this += -n; }
    element_reader operator+(difference_type n) const { return element_reader(*this) += n; }
    element_reader operator-(difference_type n) const { return element_reader(*this) -= n; }
    E operator[](difference_type n) const { return *(*this + n); }
    difference_type operator-(const element_reader & o) const
    {
      return (at - o.at) / static_cast<difference_type>(sizeof(E));
    }
    bool operator==(const element_reader & o) const { return at == o.at; }
    bool operator!=(const element_reader & o) const { return at != o.at; }
    bool operator<(const element_reader & o) const { return at < o.at; }
  };

  static bool read(Cdr & cdr, std::vector<E> & v)
  {
    if (cdr.endianness() != Cdr::DEFAULT_ENDIAN) {
      return vector_codec<E>::read(cdr, v);
    }
    Cdr::state before_count = cdr.getState();
    uint32_t count = 0;
    cdr.deserialize(count);
    const size_t bytes = static_cast<size_t>(count) * sizeof(E);
    if (count == 0 || !cdr.jump(bytes)) {
      cdr.setState(before_count);
      return vector_codec<E>::read(cdr, v);
    }
    const char * end = cdr.getCurrentPosition();
    const char * begin = end - bytes;
    if (reinterpret_cast<uintptr_t>(begin) % alignof(E) == 0) {
      // The usual case, bytes in aligned memory: one block copy.
      const E * first = reinterpret_cast<const E *>(begin);
      v.assign(first, first + count);
    } else {
      v.assign(element_reader{begin}, element_reader{end});
    }
    if constexpr (sizeof(E) < 4) {
      // The stream aligns the next value by the size of the last one it read: make that the
      // element's, as its own array read would.
      char none;
      cdr.deserializeArray(&none, 0);
    }
    return true;
  }
};

template <>
struct codec<std::vector<uint8_t>> : plain_vector_codec<uint8_t>
{
};

template <>
struct codec<std::vector<float>> : plain_vector_codec<float>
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
// element) with the stream put back behind the count; a refusal is a line and false.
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
    int32_t count;
    cdr.deserialize(count);
    const auto n = static_cast<uint32_t>(count);
    Cdr::state behind_count = cdr.getState();
    const bool fits = cdr.jump(n);
    cdr.setState(behind_count);
    if (!fits) {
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
  static void max(bound & b) { b.unbounded_sequence(); }
};

}  // namespace brackwater

#endif  // BRACKWATER__FIELD_CODECS_HPP_
