// What a read made of its input: accepted, or refused by a false result or a stream exception.
#ifndef OUTCOMES_HPP_
#define OUTCOMES_HPP_

#include <ostream>

#include "fastcdr/exceptions/BadParamException.h"
#include "fastcdr/exceptions/Exception.h"

namespace both
{

enum class outcome {
  accepted,
  refused,       // false, or one of the stream's exceptions
  refused_bool,  // the stream's refusal of a boolean-sequence byte other than 0 or 1
};

inline std::ostream & operator<<(std::ostream & os, outcome o)
{
  const char * names[] = {"accepted", "refused", "refused_bool"};
  return os << names[static_cast<int>(o)];
}

template <class F>
outcome run(F && read)
{
  try {
    return read() ? outcome::accepted : outcome::refused;
  } catch (const eprosima::fastcdr::exception::BadParamException &) {
    return outcome::refused_bool;
  } catch (const eprosima::fastcdr::exception::Exception &) {
    return outcome::refused;
  }
}

}  // namespace both

#endif  // OUTCOMES_HPP_
