// Owns one C message struct between its init and fini functions.
#ifndef CDR_TEST_SUPPORT__C_MESSAGE_HPP_
#define CDR_TEST_SUPPORT__C_MESSAGE_HPP_

#include <stdexcept>

namespace cdr_test
{

template <class T, bool (*Init)(T *), void (*Fini)(T *)>
class c_message
{
public:
  c_message()
  {
    if (!Init(&value)) {
      throw std::runtime_error("message init failed");
    }
  }
  ~c_message() { Fini(&value); }
  c_message(const c_message &) = delete;
  c_message & operator=(const c_message &) = delete;

  T * operator->() { return &value; }
  T & operator*() { return value; }

  T value{};  // zero first: init leaves fields without defaults as they were
};

}  // namespace cdr_test

#endif  // CDR_TEST_SUPPORT__C_MESSAGE_HPP_
