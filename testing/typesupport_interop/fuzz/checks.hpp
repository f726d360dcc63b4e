// What the fuzz targets check of one input, shared by the fuzzers and by the test that replays
// their corpus. An input is one byte that picks the type (its value modulo the number of
// types) and a sample as it arrives from the network: a 4-byte encapsulation header and CDR in
// either byte order. A check returns the empty string, or what it found wrong.
#ifndef FUZZ_CHECKS_HPP_
#define FUZZ_CHECKS_HPP_

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cdr_test_support/c_message.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "fastcdr/exceptions/BadParamException.h"
#include "outcomes.hpp"
#include "samples.hpp"

namespace fuzz
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

using both::outcome;

// Reads a sample through a record as the middleware does: plain CDR of either byte order
// behind its encapsulation header, every stream exception a refusal. `consumed` gets the bytes
// read behind the header.
inline outcome read_sample(
  const rosidl_message_type_support_t * handle, const std::vector<char> & sample, void * message,
  size_t * consumed = nullptr)
{
  if (sample.size() < 4 || sample[0] != 0 || (sample[1] != 0 && sample[1] != 1)) {
    return outcome::refused;
  }
  std::vector<char> held(sample);  // exactly the bytes received, so that a read past them shows
  FastBuffer buffer(held.data(), held.size());
  Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  try {
    cdr.read_encapsulation();
    const bool ok = both::record_of(handle).cdr_deserialize(cdr, message);
    if (consumed != nullptr) {
      *consumed = cdr.getSerializedDataLength() - 4;
    }
    return ok ? outcome::accepted : outcome::refused;
  } catch (const eprosima::fastcdr::exception::BadParamException &) {
    return outcome::refused_bool;
  } catch (const std::exception &) {
    return outcome::refused;
  }
}

// Serializes a message through its record at alignment 0 into a buffer of the size that its
// size entry announces; a write past it is a finding.
inline std::string write_back(
  const rosidl_message_type_support_t * handle, const void * message, cdr_test::bytes & out,
  size_t & announced)
{
  const auto & record = both::record_of(handle);
  announced = record.get_serialized_size(message);
  cdr_test::stream s(std::max<size_t>(announced, 1));
  try {
    if (!record.cdr_serialize(message, s.cdr)) {
      return "serialize refused a message that deserialize accepted";
    }
  } catch (const std::exception & e) {
    return std::string("serialize wrote past the announced ") + std::to_string(announced) +
           " bytes: " + e.what();
  }
  out = s.written();
  return {};
}

template <class T>
using c_message_of = cdr_test::c_message<typename T::c, T::init, T::fini>;

// Every read into a fresh message and into one that holds storage, on both sides; whatever is
// accepted must write back within its announced size.
template <class T>
std::string deserialize_check(const std::vector<char> & sample)
{
  std::string found;
  auto after_read = [&](const rosidl_message_type_support_t * handle, void * message, outcome o) {
    if (o == outcome::accepted && found.empty()) {
      cdr_test::bytes out;
      size_t announced = 0;
      found = write_back(handle, message, out, announced);
    }
  };
  {
    typename T::cpp fresh;
    after_read(T::cpp_handle(), &fresh, read_sample(T::cpp_handle(), sample, &fresh));
    typename T::cpp used = both::richest_sample<T>();
    after_read(T::cpp_handle(), &used, read_sample(T::cpp_handle(), sample, &used));
  }
  {
    c_message_of<T> fresh;
    after_read(T::c_handle(), &*fresh, read_sample(T::c_handle(), sample, &*fresh));
    c_message_of<T> used;
    static const auto filling =
      both::write_via_record(T::cpp_handle(), &both::richest_sample<T>(), 0);
    if (!both::read_via_record(T::c_handle(), filling, 0, &*used)) {
      return "the C side refused a sample's own bytes";
    }
    after_read(T::c_handle(), &*used, read_sample(T::c_handle(), sample, &*used));
  }
  return found;
}

// Both sides accept the same samples, read the same number of bytes, and write back the same
// bytes, which are what the size entries announced. Expected differences: a boolean-sequence
// byte other than 0 and 1 (the C++ side refuses it), and a string with a NUL inside its text,
// which the C side cuts there while the C++ side keeps it whole and so announces more than it
// writes (read once more, it announces exactly what it writes).
template <class T>
std::string differential_check(const std::vector<char> & sample)
{
  typename T::cpp cpp;
  c_message_of<T> c;
  size_t cpp_consumed = 0;
  size_t c_consumed = 0;
  const outcome by_cpp = read_sample(T::cpp_handle(), sample, &cpp, &cpp_consumed);
  const outcome by_c = read_sample(T::c_handle(), sample, &*c, &c_consumed);
  if (by_c == outcome::refused_bool) {
    return "the C side refused a boolean byte";
  }
  if (by_cpp == outcome::refused_bool) {
    return {};
  }
  if (by_cpp != by_c) {
    return by_cpp == outcome::accepted ? "only the C++ side accepts" : "only the C side accepts";
  }
  if (by_cpp != outcome::accepted) {
    return {};
  }
  if (cpp_consumed != c_consumed) {
    return "the sides read " + std::to_string(cpp_consumed) + " and " + std::to_string(c_consumed) +
           " bytes";
  }
  cdr_test::bytes from_cpp;
  cdr_test::bytes from_c;
  size_t cpp_announced = 0;
  size_t c_announced = 0;
  std::string found = write_back(T::cpp_handle(), &cpp, from_cpp, cpp_announced);
  if (found.empty()) {
    found = write_back(T::c_handle(), &*c, from_c, c_announced);
  }
  if (!found.empty()) {
    return found;
  }
  if (from_cpp != from_c) {
    return "the sides write back different bytes: C++ " + cdr_test::to_hex(from_cpp) + ", C " +
           cdr_test::to_hex(from_c);
  }
  if (c_announced != from_c.size()) {
    return "the C side announces " + std::to_string(c_announced) + " bytes and writes " +
           std::to_string(from_c.size());
  }
  if (cpp_announced != from_cpp.size()) {
    typename T::cpp again;
    cdr_test::bytes rewritten;
    size_t announced = 0;
    if (
      cpp_announced < from_cpp.size() ||
      !both::read_via_record(T::cpp_handle(), from_cpp, 0, &again) ||
      !write_back(T::cpp_handle(), &again, rewritten, announced).empty() ||
      announced != rewritten.size() || rewritten != from_cpp) {
      return "the C++ side announces " + std::to_string(cpp_announced) + " bytes and writes " +
             std::to_string(from_cpp.size());
    }
  }
  return {};
}

// Whether both sides accept a sample: what every seed must be.
template <class T>
bool both_accept(const std::vector<char> & sample)
{
  typename T::cpp cpp;
  c_message_of<T> c;
  return read_sample(T::cpp_handle(), sample, &cpp) == outcome::accepted &&
         read_sample(T::c_handle(), sample, &*c) == outcome::accepted;
}

using check_fn = std::string (*)(const std::vector<char> &);

struct type_checks
{
  const char * name;
  check_fn deserialize;
  check_fn differential;
  bool (*both_accept)(const std::vector<char> &);
};

template <class... T>
constexpr std::array<type_checks, sizeof...(T)> table_of(::testing::Types<T...>)
{
  return {type_checks{T::name, &deserialize_check<T>, &differential_check<T>, &both_accept<T>}...};
}

inline constexpr auto types = table_of(both::all_types{});

// The type an input picks, and its sample.
inline const type_checks & type_of(const uint8_t * data) { return types[data[0] % types.size()]; }

inline std::vector<char> sample_of(const uint8_t * data, size_t size)
{
  return std::vector<char>(data + 1, data + size);
}

}  // namespace fuzz

#endif  // FUZZ_CHECKS_HPP_
