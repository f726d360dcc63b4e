/*
 * Exercises the field codecs against exact bytes, exact stderr text and exact stream positions.
 * Most tests call one codec directly with an in-memory stream and a fixed pair of failure lines.
 * The later ones go through the walks, with a made-up nested type that refuses, and through the
 * real record of CommandCore. Together they pin down what is left behind on failure: which bytes
 * were written, whether the old sequence survives and how far the stream advanced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr_test_support/stderr_capture.hpp"
#include "cdr_test_support/stream.hpp"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"
#include "nested_types.hpp"
#include "walks.hpp"

namespace
{

using cdr_test::from_hex;
using cdr_test::to_hex;
using eprosima::fastcdr::exception::NotEnoughMemoryException;
using saltmarsh::codec;

// Same texts as SALTMARSH_FIELD would build for a member dof_pos, so codecs can be called without
// a walk. Only the second ends in a newline.
const saltmarsh::field_lines dof_pos_lines = {
  SALTMARSH_LINE("failed to create array for field 'dof_pos'"),
  SALTMARSH_LINE("failed to assign string into field 'dof_pos'\n")};

// One write of a hand-built string; an empty line means the write must succeed.
struct string_write_case
{
  const char * name;
  std::string storage;  // the bytes that data points to
  size_t size;
  size_t capacity;
  const char * line;
  const char * bytes;
};

// Lengths are passed explicitly where the storage holds NULs, which a plain literal would cut
// short. In NoTerminatorAtSize capacity 5 exceeds size 3, so the first check passes and data[3], a
// 'd', fails the second. In InnerNulEndsTheText data[5] is NUL and both pass, yet the text is
// written as a C string: two characters and a terminator, count 3.
const string_write_case string_write_cases[] = {
  {"CapacityZero", std::string("abc\0", 4), 3, 0, "string capacity not greater than size\n", ""},
  {"CapacityEqualToSize", std::string("abc\0", 4), 3, 3, "string capacity not greater than size\n",
   ""},
  {"NoTerminatorAtSize", "abcd", 3, 5, "string not null-terminated\n", ""},
  {"BothFaultsReportCapacityOnly", "abcd", 3, 3, "string capacity not greater than size\n", ""},
  {"Empty", std::string("\0", 1), 0, 1, "", "01 00 00 00 00"},
  {"Text", std::string("hi\0", 3), 2, 3, "", "03 00 00 00 68 69 00"},
  {"InnerNulEndsTheText", std::string("ab\0cd\0", 6), 5, 6, "", "03 00 00 00 61 62 00"},
};

// Found by googletest through the struct's namespace, so failures show the case name.
void PrintTo(const string_write_case & c, std::ostream * os) { *os << c.name; }

class StringWrite : public ::testing::TestWithParam<string_write_case>
{};

TEST_P(StringWrite, ChecksCapacityThenTerminatorBeforeWriting)
{
  const auto & c = GetParam();
  // The parameter is const while the string's data pointer is not, hence the copy.
  std::string storage = c.storage;
  rosidl_runtime_c__String s{storage.data(), c.size, c.capacity};
  cdr_test::stream out;
  cdr_test::stderr_capture err;
  const bool ok = codec<rosidl_runtime_c__String>::write(out.cdr, s, dof_pos_lines);
  EXPECT_EQ(err.text(), c.line);
  // The result must be false exactly when a line was printed.
  EXPECT_EQ(ok, std::string(c.line).empty());
  EXPECT_EQ(to_hex(out.written()), c.bytes);
}

// Googletest accepts only unique names of letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(
  Cases, StringWrite, ::testing::ValuesIn(string_write_cases),
  [](const auto & info) { return std::string(info.param.name); });

TEST(StringSize, CountsEveryCharacterEvenPastAnInnerNul)
{
  char text[] = "ab\0cd";
  const rosidl_runtime_c__String s{text, 5, 6};
  // Start 1, padding 3, count 4, text 5 and terminator 1 end at 14. The write would stop at the
  // inner NUL, so here the size exceeds the bytes written.
  EXPECT_EQ(codec<rosidl_runtime_c__String>::size(s, 1), 1u + 3u + 4u + 5u + 1u);
}

TEST(StringRead, ZeroFilledStringIsInitializedBeforeTheAssign)
{
  cdr_test::stream in(from_hex("03 00 00 00 68 69 00"));
  // Null data is what makes the read call init before assigning.
  rosidl_runtime_c__String s{};
  EXPECT_TRUE(codec<rosidl_runtime_c__String>::read(in.cdr, s, dof_pos_lines));
  ASSERT_NE(s.data, nullptr);
  EXPECT_STREQ(s.data, "hi");
  EXPECT_EQ(s.size, 2u);
  rosidl_runtime_c__String__fini(&s);
}

TEST(StringRead, TextIsAssignedUpToItsFirstNul)
{
  // The count 5 covers 'a', NUL, 'b', 'c' and the final NUL. All of it is consumed, ending at 4 +
  // 5 = 9, though only "a" reaches the member.
  cdr_test::stream in(from_hex("05 00 00 00 61 00 62 63 00"));
  rosidl_runtime_c__String s;
  rosidl_runtime_c__String__init(&s);
  rosidl_runtime_c__String__assign(&s, "previous");
  EXPECT_TRUE(codec<rosidl_runtime_c__String>::read(in.cdr, s, dof_pos_lines));
  EXPECT_STREQ(s.data, "a");
  EXPECT_EQ(s.size, 1u);
  EXPECT_EQ(in.position(), 9u);
  rosidl_runtime_c__String__fini(&s);
}

// Count 3 followed by `left` bytes.
cdr_test::bytes count_three_then(size_t left)
{
  cdr_test::bytes b = from_hex("03 00 00 00");
  b.resize(4 + left, 0x01);
  return b;
}

// A sequence count larger than the bytes left is refused before anything is released.
template <class Seq, bool (*Init)(Seq *, size_t), void (*Fini)(Seq *)>
void expect_oversized_count_refused()
{
  Seq seq;
  ASSERT_TRUE(Init(&seq, 2));
  const auto * data = seq.data;
  // Three elements against two bytes left fail even at the minimum of one byte each, whatever the
  // element type.
  cdr_test::stream in(count_three_then(2));
  cdr_test::stderr_capture err;
  EXPECT_FALSE(codec<Seq>::read(in.cdr, seq, dof_pos_lines));
  EXPECT_EQ(err.text(), "sequence size exceeds remaining buffer\n");
  // An unchanged pointer and size show that neither release nor creation ran; the position shows
  // that the count itself was consumed.
  EXPECT_EQ(seq.data, data);
  EXPECT_EQ(seq.size, 2u);
  EXPECT_EQ(in.position(), 4u);
  Fini(&seq);
}

TEST(SequenceRead, CountLargerThanBytesLeftLeavesTheMemberUntouched)
{
  expect_oversized_count_refused<
    rosidl_runtime_c__uint8__Sequence, rosidl_runtime_c__uint8__Sequence__init,
    rosidl_runtime_c__uint8__Sequence__fini>();
  expect_oversized_count_refused<
    rosidl_runtime_c__float__Sequence, rosidl_runtime_c__float__Sequence__init,
    rosidl_runtime_c__float__Sequence__fini>();
  expect_oversized_count_refused<
    rosidl_runtime_c__boolean__Sequence, rosidl_runtime_c__boolean__Sequence__init,
    rosidl_runtime_c__boolean__Sequence__fini>();
  expect_oversized_count_refused<
    rosidl_runtime_c__String__Sequence, rosidl_runtime_c__String__Sequence__init,
    rosidl_runtime_c__String__Sequence__fini>();
  expect_oversized_count_refused<
    core__msg__MotorSafetyRule__Sequence, core__msg__MotorSafetyRule__Sequence__init,
    core__msg__MotorSafetyRule__Sequence__fini>();
  expect_oversized_count_refused<
    core__msg__ImuSafetyRule__Sequence, core__msg__ImuSafetyRule__Sequence__init,
    core__msg__ImuSafetyRule__Sequence__fini>();
}

TEST(SequenceRead, CountZeroReleasesAndRecreatesEmpty)
{
  rosidl_runtime_c__String__Sequence seq;
  ASSERT_TRUE(rosidl_runtime_c__String__Sequence__init(&seq, 2));
  // Gives an element its own text, so the release has to go through the sequence's fini to free
  // it.
  rosidl_runtime_c__String__assign(&seq.data[0], "old");
  cdr_test::stream in(from_hex("00 00 00 00"));
  EXPECT_TRUE(codec<rosidl_runtime_c__String__Sequence>::read(in.cdr, seq, dof_pos_lines));
  EXPECT_EQ(seq.size, 0u);
  EXPECT_EQ(in.position(), 4u);
  rosidl_runtime_c__String__Sequence__fini(&seq);
}

TEST(SequenceRead, SameCountIsStillReleasedAndRecreated)
{
  // A member with spare capacity comes back with exactly the count's storage.
  rosidl_runtime_c__float__Sequence seq;
  ASSERT_TRUE(rosidl_runtime_c__float__Sequence__init(&seq, 10));
  // Now the old size equals the incoming count while the capacity stays 10. A read that reused the
  // storage would keep that capacity, and the check for 3 would fail.
  seq.size = 3;
  cdr_test::stream in(from_hex("03 00 00 00 00 00 80 3f 00 00 00 40 00 00 40 40"));
  EXPECT_TRUE(codec<rosidl_runtime_c__float__Sequence>::read(in.cdr, seq, dof_pos_lines));
  EXPECT_EQ(seq.size, 3u);
  EXPECT_EQ(seq.capacity, 3u);
  EXPECT_EQ(seq.data[2], 3.0f);
  rosidl_runtime_c__float__Sequence__fini(&seq);
}

TEST(SequenceRead, FloatCountPassingTheCheckWithShortElementsThrowsAfterRecreating)
{
  rosidl_runtime_c__float__Sequence seq{};
  // Three elements fit in 5 bytes at one byte each, but three floats need 12. The exception
  // therefore comes after the new storage was created, and the caller still has to release it.
  cdr_test::stream in(count_three_then(5));
  EXPECT_THROW(
    codec<rosidl_runtime_c__float__Sequence>::read(in.cdr, seq, dof_pos_lines),
    NotEnoughMemoryException);
  EXPECT_EQ(seq.size, 3u);
  rosidl_runtime_c__float__Sequence__fini(&seq);
}

TEST(SequenceRead, AnyNonZeroBooleanByteIsTrue)
{
  rosidl_runtime_c__boolean__Sequence seq{};
  // The bytes 02 and ff would not be valid booleans if copied straight into the array.
  cdr_test::stream in(from_hex("04 00 00 00 02 00 ff 01"));
  EXPECT_TRUE(codec<rosidl_runtime_c__boolean__Sequence>::read(in.cdr, seq, dof_pos_lines));
  ASSERT_EQ(seq.size, 4u);
  EXPECT_TRUE(seq.data[0]);
  EXPECT_FALSE(seq.data[1]);
  EXPECT_TRUE(seq.data[2]);
  EXPECT_TRUE(seq.data[3]);
  rosidl_runtime_c__boolean__Sequence__fini(&seq);
}

// Takes the place of the init function to simulate a failed creation.
bool refusing_init(rosidl_runtime_c__float__Sequence *, size_t) { return false; }

TEST(SequenceRead, FailedCreationLineEndsWithoutNewline)
{
  using refusing = saltmarsh::primitive_sequence_codec<
    rosidl_runtime_c__float__Sequence, float, refusing_init,
    rosidl_runtime_c__float__Sequence__fini>;
  rosidl_runtime_c__float__Sequence seq;
  ASSERT_TRUE(rosidl_runtime_c__float__Sequence__init(&seq, 2));
  // Three floats need exactly these 12 bytes, so the count check passes and the failure can only
  // come from the creation.
  cdr_test::stream in(count_three_then(12));
  cdr_test::stderr_capture err;
  EXPECT_FALSE(refusing::read(in.cdr, seq, dof_pos_lines));
  // The old storage was released first; the next line continues on the same line.
  EXPECT_EQ(seq.data, nullptr);
  saltmarsh::fail(saltmarsh::null_message_line);
  EXPECT_EQ(err.text(), "failed to create array for field 'dof_pos'ros message handle is null\n");
}

rosidl_runtime_c__String__Sequence three_strings_third_faulty()
{
  rosidl_runtime_c__String__Sequence seq;
  rosidl_runtime_c__String__Sequence__init(&seq, 3);
  rosidl_runtime_c__String__assign(&seq.data[0], "a");
  rosidl_runtime_c__String__assign(&seq.data[1], "bc");
  // The third string is initialised but empty, so this makes its capacity 0 and the capacity check
  // refuses it.
  seq.data[2].capacity = seq.data[2].size;
  return seq;
}

TEST(SequenceWrite, FaultyStringElementLeavesCountAndEarlierElements)
{
  auto seq = three_strings_third_faulty();
  cdr_test::stream out;
  cdr_test::stderr_capture err;
  EXPECT_FALSE(codec<rosidl_runtime_c__String__Sequence>::write(out.cdr, seq, dof_pos_lines));
  EXPECT_EQ(err.text(), "string capacity not greater than size\n");
  // Count 3, then "a" with its length 2, two bytes of padding, and "bc" with its length 3. Nothing
  // of the third string appears, not even padding, because it is checked before anything is
  // written.
  EXPECT_EQ(to_hex(out.written()), "03 00 00 00 02 00 00 00 61 00 00 00 03 00 00 00 62 63 00");
  // Restores the real capacity, since fini expects a non-zero one for a string that has storage.
  seq.data[2].capacity = 1;
  rosidl_runtime_c__String__Sequence__fini(&seq);
}

TEST(SequenceWrite, PrimitiveSequencesAreTheCountAndTheElements)
{
  rosidl_runtime_c__uint8__Sequence ids;
  rosidl_runtime_c__uint8__Sequence__init(&ids, 2);
  ids.data[0] = 7;
  ids.data[1] = 0xfe;
  rosidl_runtime_c__boolean__Sequence flags;
  rosidl_runtime_c__boolean__Sequence__init(&flags, 3);
  flags.data[0] = false;
  flags.data[1] = true;
  flags.data[2] = false;
  cdr_test::stream out;
  codec<rosidl_runtime_c__uint8__Sequence>::write(out.cdr, ids, dof_pos_lines);
  codec<rosidl_runtime_c__boolean__Sequence>::write(out.cdr, flags, dof_pos_lines);
  // The first sequence ends at 4 + 2 = 6, so two bytes of padding precede the second count at 8.
  EXPECT_EQ(to_hex(out.written()), "02 00 00 00 07 fe 00 00 03 00 00 00 00 01 00");
  rosidl_runtime_c__uint8__Sequence__fini(&ids);
  rosidl_runtime_c__boolean__Sequence__fini(&flags);
}

// A nested type whose entries write one byte and refuse.
struct refusing_inner
{
  int unused;
};

// The flag stands behind the refusing member and reveals whether the walk went on.
struct outer
{
  refusing_inner inner;
  bool flag;
};

bool refuse_serialize(const void *, eprosima::fastcdr::Cdr & cdr)
{
  // The byte marks that the entry ran and shows that output before a refusal is not taken back.
  cdr.serialize(static_cast<char>(0x55));
  return false;
}

bool refuse_deserialize(eprosima::fastcdr::Cdr & cdr, void *)
{
  char byte;
  cdr.deserialize(byte);
  return false;
}

// The size entries may be null because the test only serialises and deserialises.
const message_type_support_callbacks_t refusing_callbacks = {
  "test", "refusing_inner", refuse_serialize, refuse_deserialize, nullptr, nullptr};
const rosidl_message_type_support_t refusing_handle = {"test", &refusing_callbacks, nullptr};

}  // namespace

// Only the handle getter is needed: the codec's size and maximum functions are never instantiated
// for this type. The specialisation stands outside the unnamed namespace because it belongs to
// saltmarsh.
template <>
struct saltmarsh::nested_functions<refusing_inner>
{
  static const rosidl_message_type_support_t * handle() { return &refusing_handle; }
};

template <>
struct saltmarsh::fields<outer>
{
  static constexpr auto members =
    std::make_tuple(SALTMARSH_FIELD(outer, inner), SALTMARSH_FIELD(outer, flag));
};

namespace
{

TEST(NestedMessage, FalseFromTheNestedEntryEndsTheWalk)
{
  outer m{{0}, true};
  cdr_test::stream out;
  EXPECT_FALSE(saltmarsh::serialize<outer>(&m, out.cdr));
  EXPECT_EQ(to_hex(out.written()), "55");

  // The nested entry takes the first byte. Had the walk continued, the second would have turned
  // the flag true, which is why it is cleared first.
  cdr_test::stream in(from_hex("01 01"));
  m.flag = false;
  EXPECT_FALSE(saltmarsh::deserialize<outer>(in.cdr, &m));
  EXPECT_EQ(in.position(), 1u);
  EXPECT_FALSE(m.flag);
}

TEST(CEntries, StreamExceptionsPassThroughUnchanged)
{
  const auto & record = saltmarsh::record_of(
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__msg__CommandCore());
  core__msg__CommandCore command{};
  // Both streams are too short for a CommandCore. The walks catch nothing, so the caller must be
  // ready for an exception as well as for false.
  cdr_test::stream out(20);
  EXPECT_THROW(record.cdr_serialize(&command, out.cdr), NotEnoughMemoryException);
  cdr_test::stream in(cdr_test::bytes(37, 0));
  EXPECT_THROW(record.cdr_deserialize(in.cdr, &command), NotEnoughMemoryException);
}

}  // namespace
