// The remaining-buffer check of a sequence count, judged against the bytes the stream holds.
#ifndef TYPESUPPORT_COMMON__BYTES_LEFT_HPP_
#define TYPESUPPORT_COMMON__BYTES_LEFT_HPP_

#include <algorithm>
#include <cstddef>

#include "fastcdr/Cdr.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"

namespace cdr_wire
{

// True when at least n bytes follow the stream's position. `Cdr::jump` would answer the same
// for a buffer that the stream does not own, but grows a buffer that it owns instead of
// failing, so the check only reads: a read never grows a buffer, and refuses when the bytes
// are not there. Costs one pass over at most n bytes, through a stack buffer; the stream is
// put back exactly as it was.
inline bool holds_at_least(eprosima::fastcdr::Cdr & cdr, size_t n)
{
  eprosima::fastcdr::Cdr::state start = cdr.getState();
  bool held = true;
  try {
    char scratch[4096];
    while (n > 0) {
      const size_t step = std::min(n, sizeof(scratch));
      cdr.deserializeArray(scratch, step);
      n -= step;
    }
  } catch (const eprosima::fastcdr::exception::NotEnoughMemoryException &) {
    held = false;
  }
  cdr.setState(start);
  return held;
}

}  // namespace cdr_wire

#endif  // TYPESUPPORT_COMMON__BYTES_LEFT_HPP_
