// Serialized-size and maximum-size arithmetic of the CDR field kinds. Positions count from the
// stream's alignment origin; a message starts at its current alignment.
#ifndef CDR_WIRE__SIZE_RULES_HPP_
#define CDR_WIRE__SIZE_RULES_HPP_

#include <cstddef>

namespace cdr_wire
{

// Bytes that bring pos to the next multiple of width.
constexpr size_t pad(size_t pos, size_t width) { return (width - pos % width) % width; }

// Position after a value of the given width, 1, 4 or 8.
constexpr size_t after_scalar(size_t pos, size_t width) { return pos + pad(pos, width) + width; }

// Position after a fixed array of 4-byte elements, `bytes` long.
constexpr size_t after_array4(size_t pos, size_t bytes) { return pos + pad(pos, 4) + bytes; }

// Position after a string of `chars` characters: length, text, NUL.
constexpr size_t after_string(size_t pos, size_t chars)
{
  return pos + pad(pos, 4) + 4 + chars + 1;
}

// Position after a sequence's count and `count` elements of `width` bytes each.
constexpr size_t after_sequence(size_t pos, size_t count, size_t width)
{
  return pos + pad(pos, 4) + 4 + count * width;
}

// Position after the count of a sequence whose elements are sized one by one.
constexpr size_t after_count(size_t pos) { return pos + pad(pos, 4) + 4; }

// Offset of a member within T, taken on storage that never holds an object.
template <class T, class M>
size_t member_offset(M T::*member)
{
  alignas(T) unsigned char storage[sizeof(T)];
  const T * object = reinterpret_cast<const T *>(storage);
  return static_cast<size_t>(reinterpret_cast<const unsigned char *>(&(object->*member)) - storage);
}

// Running state of a maximum-size walk.
struct max_size_walk
{
  explicit max_size_walk(size_t current_alignment)
  : pos(current_alignment), start(current_alignment)
  {
  }

  bool bounded = true;
  bool plain = true;
  size_t pos;
  size_t start;
  size_t last = 0;  // maximum size of the member handled last

  // A single value of 1, 4 or 8 bytes.
  void scalar(size_t width)
  {
    pos = after_scalar(pos, width);
    last = width;
  }

  // A fixed array of 4-byte elements, `bytes` long.
  void array4(size_t bytes)
  {
    pos = after_array4(pos, bytes);
    last = bytes;
  }

  // Unbounded strings and sequences count as empty and clear both flags.
  void unbounded_string()
  {
    bounded = plain = false;
    pos = after_string(pos, 0);
  }
  void unbounded_sequence()
  {
    bounded = plain = false;
    pos = after_count(pos);
  }

  // A nested message whose own maximum-size function returned `size` and the two flags.
  void nested(size_t size, bool nested_bounded, bool nested_plain)
  {
    bounded = bounded && nested_bounded;
    plain = plain && nested_plain;
    last = size;
    pos += size;
  }

  // The result; a type stays plain only when its last member, at `last_offset` in memory,
  // ends where its wire form ends.
  size_t finish(bool & bounded_out, bool & plain_out, size_t last_offset)
  {
    const size_t result = pos - start;
    bounded_out = bounded;
    plain_out = plain && last_offset + last == result;
    return result;
  }
};

// Size rules of the kinds whose size does not depend on content: single values of 1, 4 or 8
// bytes and fixed arrays of 4-byte elements.
template <size_t Width>
struct fixed_width
{
  template <class T>
  static size_t size(const T &, size_t pos)
  {
    return after_scalar(pos, Width);
  }
  static void max(max_size_walk & walk) { walk.scalar(Width); }
};

template <size_t Bytes>
struct fixed_array4
{
  template <class T>
  static size_t size(const T &, size_t pos)
  {
    return after_array4(pos, Bytes);
  }
  static void max(max_size_walk & walk) { walk.array4(Bytes); }
};

}  // namespace cdr_wire

#endif  // CDR_WIRE__SIZE_RULES_HPP_
