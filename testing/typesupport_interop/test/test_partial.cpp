// Streams that end inside a message: what each side leaves written or read when the stream
// refuses part way, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cdr_test_support/c_message.hpp"
#include "fastcdr/FastBuffer.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"
#include "samples.hpp"
#include "wire_map.hpp"

namespace
{

using cdr_test::bytes;
using cdr_test::to_hex;
using eprosima::fastcdr::exception::NotEnoughMemoryException;

struct partial_write
{
  bool refused;
  size_t position;
  bytes written;
};

partial_write write_into(const rosidl_message_type_support_t * handle, const void * m, size_t room)
{
  cdr_test::stream s(room);
  partial_write out{false, 0, {}};
  try {
    both::record_of(handle).cdr_serialize(m, s.cdr);
  } catch (const NotEnoughMemoryException &) {
    out.refused = true;
  }
  out.position = s.position();
  out.written = s.written();
  return out;
}

template <class T>
class PartialWrite : public ::testing::Test
{
};

TYPED_TEST_SUITE(PartialWrite, both::all_types, both::type_names);

// Into every buffer too small for the message, both sides write the same whole fields and stop
// at the same place: a field either goes whole or not at all. Up to the first sequence only:
// there the sides part by design (the C++ side takes back the count of a uint8, float or
// string sequence whose elements do not fit, the C side leaves it).
TYPED_TEST(PartialWrite, BothSidesStopAtTheSameFieldForEveryRoom)
{
  using T = TypeParam;
  for (const auto & sample : T::samples()) {
    const bytes full = both::write_via_record(T::cpp_handle(), &sample, 0);
    cdr_test::c_message<typename T::c, T::init, T::fini> c;
    ASSERT_TRUE(both::read_via_record(T::c_handle(), full, 0, &*c));
    size_t limit = full.size();
    for (const auto & m : wire::marks_of<typename T::cpp>(full)) {
      if (m.kind == wire::mark::sequence) {
        limit = std::min(limit, m.at);
      }
    }
    for (size_t room = 1; room < limit; ++room) {
      SCOPED_TRACE("room " + std::to_string(room));
      const auto by_cpp = write_into(T::cpp_handle(), &sample, room);
      const auto by_c = write_into(T::c_handle(), &*c, room);
      EXPECT_TRUE(by_cpp.refused);
      EXPECT_TRUE(by_c.refused);
      EXPECT_EQ(by_cpp.position, by_c.position);
      EXPECT_EQ(to_hex(by_cpp.written), to_hex(by_c.written));
    }
  }
}

// Both sides write the same bytes into a buffer that holds other bytes, at every alignment:
// padding is skipped over, not written, and nothing past the message changes.
TYPED_TEST(PartialWrite, OnlyTheMessageBytesChange)
{
  using T = TypeParam;
  for (const auto & sample : T::samples()) {
    const bytes full = both::write_via_record(T::cpp_handle(), &sample, 0);
    cdr_test::c_message<typename T::c, T::init, T::fini> c;
    ASSERT_TRUE(both::read_via_record(T::c_handle(), full, 0, &*c));
    for (size_t alignment = 0; alignment < 4; ++alignment) {
      SCOPED_TRACE("alignment " + std::to_string(alignment));
      const bytes filler(alignment + full.size() + 16, 0xab);
      cdr_test::stream by_cpp(filler);
      cdr_test::stream by_c(filler);
      by_cpp.at(alignment);
      by_c.at(alignment);
      ASSERT_TRUE(both::record_of(T::cpp_handle()).cdr_serialize(&sample, by_cpp.cdr));
      ASSERT_TRUE(both::record_of(T::c_handle()).cdr_serialize(&*c, by_c.cdr));
      const bytes after_cpp = by_cpp.all();
      EXPECT_EQ(to_hex(after_cpp), to_hex(by_c.all()));
      const bytes tail(after_cpp.begin() + static_cast<long>(by_cpp.position()), after_cpp.end());
      EXPECT_EQ(tail, bytes(tail.size(), 0xab));
    }
  }
}

// Into a buffer that the stream owns and grows, message after message: both sides write the
// same bytes, whether the buffer has room for the next message or must grow for it.
TYPED_TEST(PartialWrite, IntoAGrowingBufferBothSidesWriteTheSame)
{
  using T = TypeParam;
  const auto samples = T::samples();
  std::vector<cdr_test::c_message<typename T::c, T::init, T::fini>> cs(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_TRUE(both::read_via_record(
      T::c_handle(), both::write_via_record(T::cpp_handle(), &samples[i], 0), 0, &*cs[i]));
  }
  // Room for some messages at first; then the buffers grow, a little at a time.
  eprosima::fastcdr::FastBuffer cpp_buffer;
  eprosima::fastcdr::FastBuffer c_buffer;
  ASSERT_TRUE(cpp_buffer.reserve(8192));
  ASSERT_TRUE(c_buffer.reserve(8192));
  eprosima::fastcdr::Cdr by_cpp(cpp_buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
  eprosima::fastcdr::Cdr by_c(c_buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
  for (size_t n = 0; n < 60; ++n) {
    const size_t i = n % samples.size();
    ASSERT_TRUE(both::record_of(T::cpp_handle()).cdr_serialize(&samples[i], by_cpp));
    ASSERT_TRUE(both::record_of(T::c_handle()).cdr_serialize(&*cs[i], by_c));
    ASSERT_EQ(by_cpp.getSerializedDataLength(), by_c.getSerializedDataLength()) << "message " << n;
  }
  // Padding keeps whatever the grown buffers held, so the messages are compared by reading them
  // back, each buffer by the other side's reader.
  for (auto * written : {&by_cpp, &by_c}) {
    std::vector<char> held(
      written->getBufferPointer(),
      written->getBufferPointer() + written->getSerializedDataLength());
    eprosima::fastcdr::FastBuffer buffer(held.data(), held.size());
    eprosima::fastcdr::Cdr in(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
    for (size_t n = 0; n < 60; ++n) {
      typename T::cpp m;
      ASSERT_TRUE(both::record_of(T::cpp_handle()).cdr_deserialize(in, &m));
      EXPECT_TRUE(m == samples[n % samples.size()]) << "message " << n;
    }
    EXPECT_EQ(in.getSerializedDataLength(), held.size());
  }
}

// A stream that ends inside a run of single-byte fields: the bytes that are there are read, the
// fields after them keep their values. The report's flag_5 to flag_12 stand side by side.
TEST(PartialRead, ARunOfFlagsIsReadUpToTheEndOfTheStream)
{
  using T = both::robot_report;
  T::cpp all_set;
  all_set.flag_5 = all_set.flag_6 = all_set.flag_7 = all_set.flag_8 = true;
  all_set.flag_9 = all_set.flag_10 = all_set.flag_11 = all_set.flag_12 = true;
  const bytes set = both::write_via_record(T::cpp_handle(), &all_set, 0);
  const T::cpp none_set;
  const bytes clear = both::write_via_record(T::cpp_handle(), &none_set, 0);
  ASSERT_EQ(set.size(), clear.size());
  size_t first = 0;
  while (set[first] == clear[first]) {
    ++first;
  }
  for (size_t taken = 0; taken < 8; ++taken) {
    SCOPED_TRACE(std::to_string(taken) + " flags in the stream");
    const bytes cut(set.begin(), set.begin() + static_cast<long>(first + taken));
    T::cpp m;
    EXPECT_THROW(both::read_via_record(T::cpp_handle(), cut, 0, &m), NotEnoughMemoryException);
    const bool flags[] = {m.flag_5, m.flag_6,  m.flag_7,  m.flag_8,
                          m.flag_9, m.flag_10, m.flag_11, m.flag_12};
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(flags[i], i < taken) << "flag_" << i + 5;
    }
  }
}

}  // namespace
