// The remaining-buffer check of a sequence count, judged against the bytes the stream holds.
//
// The check must not grow the buffer: ROS 2 Humble decodes service requests and replies from a
// FastBuffer that the stream owns (the payload is copied into a buffer reserved for it), and
// there `Cdr::jump` grows the buffer instead of failing, so a count checked by jumping would
// pass over bytes never received and be allocated for. Fast-CDR never grows a buffer to read:
// a read past the end throws NotEnoughMemoryException before copying anything, so a check made
// of reads answers alike for buffers that the stream owns and for those that it does not.
#ifndef CDR_WIRE__BYTES_LEFT_HPP_
#define CDR_WIRE__BYTES_LEFT_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fastcdr/Cdr.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"

namespace cdr_wire
{

using eprosima::fastcdr::Cdr;

namespace detail
{

// An element so large that a vector of more than 7 cannot exist: resizing a vector of them to
// a larger count throws std::length_error before any allocation. Never constructed.
struct unallocatable
{
  char bytes[size_t{1} << 60];
  void deserialize(Cdr &) {}
};

// Small counts: read the bytes through a stack buffer.
inline bool read_through(Cdr & cdr, size_t n)
{
  try {
    char scratch[4096];
    while (n > 0) {
      const size_t step = std::min(n, sizeof(scratch));
      cdr.deserializeArray(scratch, step);
      n -= step;
    }
  } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException &) {
    return false;
  }
  return true;
}

// Large counts: Fast-CDR's sequence read compares the count with the bytes between its position
// and its buffer's end, and throws NotEnoughMemoryException when fewer are left, before it
// resizes the vector. No vector of more than 7 unallocatable elements can exist, so a resize
// that is reached throws std::length_error before allocating: reaching it means that the count
// passed Fast-CDR's comparison, so a length_error says that the count fits.
inline bool ask_sequence_read(Cdr & cdr)
{
  std::vector<unallocatable> never_filled;
  try {
    cdr.deserialize(never_filled);
  } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException &) {
    return false;
  } catch (const std::length_error &) {
    return true;
  }
  return true;  // a count of 7 or less: not asked this way
}

}  // namespace detail

// Up to this many bytes, a check reads them through a stack buffer.
inline constexpr size_t read_through_limit = 64 * 1024;
// Counts above the limit always make the vector of ask_sequence_read fail to resize.
static_assert(read_through_limit >= PTRDIFF_MAX / sizeof(detail::unallocatable));

// Reads a sequence's 32-bit count and tells whether at least that many bytes follow it, with
// the stream left just behind the count either way. It never grows the buffer and never
// allocates for a count that does not fit.
inline bool read_count_that_fits(Cdr & cdr, uint32_t & count)
{
  Cdr::state before_count = cdr.getState();
  cdr.deserialize(count);
  Cdr::state behind_count = cdr.getState();
  bool fits;
  if (count <= read_through_limit) {
    fits = detail::read_through(cdr, count);
  } else {
    cdr.setState(before_count);
    fits = detail::ask_sequence_read(cdr);
  }
  cdr.setState(behind_count);
  return fits;
}

}  // namespace cdr_wire

#endif  // CDR_WIRE__BYTES_LEFT_HPP_
