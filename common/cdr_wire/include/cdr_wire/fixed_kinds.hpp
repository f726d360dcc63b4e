// Wire operations of the kinds whose size does not depend on content: booleans, 8-bit and
// 32-bit integers, float32 and float64 values, and fixed arrays of float32. Both message forms
// hold them in the same member types and write them with the same Fast-CDR operations.
#ifndef CDR_WIRE__FIXED_KINDS_HPP_
#define CDR_WIRE__FIXED_KINDS_HPP_

#include <array>
#include <cstddef>
#include <cstdint>

#include "fastcdr/Cdr.h"
#include "cdr_wire/size_rules.hpp"

namespace cdr_wire
{

using eprosima::fastcdr::Cdr;

// Specialised for each fixed kind's member type.
template <class T>
struct fixed_kind;

template <>
struct fixed_kind<bool> : fixed_width<1>
{
  static void write(Cdr & cdr, bool v) { cdr.serialize(v); }
  // Any non-zero byte is true; Fast-CDR's own bool read refuses bytes other than 0 and 1.
  static void read(Cdr & cdr, bool & v)
  {
    char byte;
    cdr.deserialize(byte);
    v = byte != 0;
  }
};

template <class T>
struct byte_kind : fixed_width<1>
{
  static void write(Cdr & cdr, T v) { cdr.serialize(static_cast<char>(v)); }
  static void read(Cdr & cdr, T & v) { cdr.deserialize(reinterpret_cast<char &>(v)); }
};
template <>
struct fixed_kind<uint8_t> : byte_kind<uint8_t>
{
};
template <>
struct fixed_kind<int8_t> : byte_kind<int8_t>
{
};

template <class T>
struct int32_kind : fixed_width<4>
{
  static void write(Cdr & cdr, T v) { cdr.serialize(static_cast<int32_t>(v)); }
  static void read(Cdr & cdr, T & v) { cdr.deserialize(reinterpret_cast<int32_t &>(v)); }
};
template <>
struct fixed_kind<int32_t> : int32_kind<int32_t>
{
};
template <>
struct fixed_kind<uint32_t> : int32_kind<uint32_t>
{
};

template <class T>
struct float_kind : fixed_width<sizeof(T)>
{
  static void write(Cdr & cdr, T v) { cdr.serialize(v); }
  static void read(Cdr & cdr, T & v) { cdr.deserialize(v); }
};
template <>
struct fixed_kind<float> : float_kind<float>
{
};
template <>
struct fixed_kind<double> : float_kind<double>
{
};

// A fixed array of float32 goes as one array operation, without a count.
template <size_t N>
struct fixed_kind<std::array<float, N>> : fixed_array4<4 * N>
{
  static void write(Cdr & cdr, const std::array<float, N> & a) { cdr.serializeArray(a.data(), N); }
  static void read(Cdr & cdr, std::array<float, N> & a) { cdr.deserializeArray(a.data(), N); }
};

template <size_t N>
struct fixed_kind<float[N]> : fixed_array4<4 * N>
{
  static void write(Cdr & cdr, const float (&a)[N]) { cdr.serializeArray(a, N); }
  static void read(Cdr & cdr, float (&a)[N]) { cdr.deserializeArray(a, N); }
};

}  // namespace cdr_wire

#endif  // CDR_WIRE__FIXED_KINDS_HPP_
