// A Fast-CDR stream over a buffer of fixed size that the test owns, and hex helpers.
#ifndef CDR_TEST_SUPPORT__STREAM_HPP_
#define CDR_TEST_SUPPORT__STREAM_HPP_

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"

namespace cdr_test
{

using bytes = std::vector<uint8_t>;

// "01 00 ab" -> {0x01, 0x00, 0xab}; spaces are ignored.
inline bytes from_hex(const std::string & text)
{
  bytes out;
  std::string digits;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      digits += c;
    }
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(const bytes & data)
{
  std::string out;
  char pair[4];
  for (uint8_t b : data) {
    std::snprintf(pair, sizeof(pair), out.empty() ? "%02x" : " %02x", b);
    out += pair;
  }
  return out;
}

// Little-endian CDR stream whose buffer cannot grow: a write past its end throws, and a read
// sees exactly the bytes it was given.
class stream
{
public:
  explicit stream(size_t capacity = 1 << 16)
  : storage_(capacity),
    buffer_(storage_.data(), storage_.size()),
    cdr(buffer_, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS)
  {
  }

  explicit stream(const bytes & content)
  : storage_(content.begin(), content.end()),
    buffer_(storage_.data(), storage_.size()),
    cdr(buffer_, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS)
  {
  }

  stream(const stream &) = delete;
  stream & operator=(const stream &) = delete;

  // Moves the position to `alignment` bytes past the origin, as if a message started there.
  stream & at(size_t alignment)
  {
    for (size_t i = 0; i < alignment; ++i) {
      cdr.jump(1);
    }
    return *this;
  }

  size_t position() const { return cdr.getSerializedDataLength(); }

  // Bytes from the origin up to the current position.
  bytes written() const
  {
    return bytes(storage_.begin(), storage_.begin() + static_cast<long>(position()));
  }

  // Every byte of the buffer, written or not.
  bytes all() const { return bytes(storage_.begin(), storage_.end()); }

  // Bytes written from `from` on.
  bytes written_from(size_t from) const
  {
    const bytes all = written();
    return bytes(all.begin() + static_cast<long>(from), all.end());
  }

private:
  std::vector<char> storage_;
  eprosima::fastcdr::FastBuffer buffer_;

public:
  eprosima::fastcdr::Cdr cdr;
};

}  // namespace cdr_test

#endif  // CDR_TEST_SUPPORT__STREAM_HPP_
