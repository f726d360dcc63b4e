/*
 * Pins down what the member codecs do at the edges of a stream: too little room, too few bytes,
 * counts that cannot be right, and odd text. The cases set a small stream to a chosen position,
 * run one codec, then look at three things: the outcome, the stream position and the member.
 * Sequences of primitives and strings throw and put the stream back before their count. Sequences
 * of nested messages behave differently, returning false or letting an element's exception through
 * with the stream left where it stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr_test_support/stderr_capture.hpp"
#include "cdr_test_support/stream.hpp"
#include "fastcdr/exceptions/BadParamException.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "typed_functions.hpp"

namespace
{

using brackwater::codec;
using cdr_test::from_hex;
using cdr_test::to_hex;
using eprosima::fastcdr::exception::BadParamException;
using eprosima::fastcdr::exception::NotEnoughMemoryException;

// The untyped entries neither catch nor translate stream exceptions. A CommandCore takes 38 bytes
// from position 0, so a 20-byte stream is too small to write it.
TEST(FullStream, ExceptionReachesTheCallerOfTheEntry)
{
  core::msg::CommandCore command;
  const auto * handle =
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<core::msg::CommandCore>();
  const auto & record = *static_cast<const message_type_support_callbacks_t *>(handle->data);
  cdr_test::stream s(20);
  EXPECT_THROW(record.cdr_serialize(&command, s.cdr), NotEnoughMemoryException);
  // One byte short of the 38 needed, so the failure comes at the very end of the message.
  cdr_test::stream short_input(cdr_test::bytes(37, 0));
  EXPECT_THROW(record.cdr_deserialize(short_input.cdr, &command), NotEnoughMemoryException);
}

// A sequence whose elements do not fit puts the stream back before its count.
template <class V>
void expect_write_restores_before_count(const V & value, size_t capacity)
{
  // Position 2 is unaligned, so the count is preceded by two bytes of padding. Ending at 2 again
  // shows that the padding is undone along with the count.
  cdr_test::stream s(capacity);
  s.at(2);
  EXPECT_THROW(codec<V>::write(s.cdr, value), NotEnoughMemoryException);
  EXPECT_EQ(s.position(), 2u);
  // The stream is usable again from there.
  s.cdr.serialize(static_cast<char>(7));
  EXPECT_EQ(s.position(), 3u);
}

TEST(SequenceWrite, FailingElementsRestoreTheStreamBeforeTheCount)
{
  // In all three cases the count fits, at bytes 4 to 8, and the elements do not. Five bytes would
  // end at 13 of 10, and three floats at 20 of 12. In the string case "abc" is written whole up to
  // 16, then the length of "defgh" would need 20 of 18.
  expect_write_restores_before_count(std::vector<uint8_t>{1, 2, 3, 4, 5}, 10);
  expect_write_restores_before_count(std::vector<float>{1.f, 2.f, 3.f}, 12);
  expect_write_restores_before_count(std::vector<std::string>{"abc", "defgh"}, 18);
}

TEST(SequenceWrite, FailingCountLeavesNothingOfTheSequence)
{
  // From 3 the count is padded to 4 and would end at 8, beyond the 6 bytes available.
  cdr_test::stream s(6);
  s.at(3);
  EXPECT_THROW(codec<std::vector<float>>::write(s.cdr, {1.f}), NotEnoughMemoryException);
  EXPECT_EQ(s.position(), 3u);
}

// Count 3 followed by `left` bytes.
cdr_test::bytes count_three_then(size_t left)
{
  cdr_test::bytes b = from_hex("03 00 00 00");
  b.resize(4 + left, 0x41);
  return b;
}

template <class V>
void expect_count_refused_untouched(V old)
{
  // Count 3 against 2 bytes left fails the check even at one byte per element, so one input serves
  // every element type.
  cdr_test::stream in(count_three_then(2));
  V member = old;
  try {
    codec<V>::read(in.cdr, member);
    ADD_FAILURE() << "no exception";
  } catch (const NotEnoughMemoryException & e) {
    EXPECT_STREQ(e.what(), NotEnoughMemoryException::NOT_ENOUGH_MEMORY_MESSAGE_DEFAULT);
  }
  // The count is given back too, and the member keeps its old content because the check comes
  // before the resize.
  EXPECT_EQ(in.position(), 0u);
  EXPECT_EQ(member, old);
}

TEST(SequenceRead, CountLargerThanBytesLeftIsRefusedBeforeResizing)
{
  expect_count_refused_untouched(std::vector<uint8_t>{9});
  expect_count_refused_untouched(std::vector<float>{9.f, 8.f});
  expect_count_refused_untouched(std::vector<std::string>{"old"});
}

TEST(SequenceRead, CountPassingTheCheckWithShortElementsResizesThenRestores)
{
  // Three floats need 12 bytes; 3 are left, enough for the one-byte-per-element check.
  cdr_test::stream in(count_three_then(3));
  std::vector<float> member{9.f};
  EXPECT_THROW(codec<std::vector<float>>::read(in.cdr, member), NotEnoughMemoryException);
  EXPECT_EQ(in.position(), 0u);
  // Only the stream is restored. The member keeps its new size, so after this exception its old
  // content is gone.
  EXPECT_EQ(member.size(), 3u);
}

TEST(SequenceRead, CountZeroEmptiesTheMember)
{
  cdr_test::stream in(from_hex("00 00 00 00"));
  std::vector<std::string> member{"a", "b"};
  EXPECT_TRUE(codec<std::vector<std::string>>::read(in.cdr, member));
  EXPECT_TRUE(member.empty());
  EXPECT_EQ(in.position(), 4u);
}

TEST(BooleanSequence, ElementBytesOtherThanZeroOrOneAreRefusedByTheStream)
{
  // The second element is 02. The stream accepts 0 and 1 for a bool and throws on other values.
  cdr_test::stream in(from_hex("02 00 00 00 01 02"));
  std::vector<bool> member;
  EXPECT_THROW(codec<std::vector<bool>>::read(in.cdr, member), BadParamException);

  cdr_test::stream ok(from_hex("02 00 00 00 01 00"));
  EXPECT_TRUE(codec<std::vector<bool>>::read(ok.cdr, member));
  EXPECT_EQ(member, (std::vector<bool>{true, false}));
}

using rules = std::vector<core::msg::MotorSafetyRule>;

rules two_rules()
{
  rules r(2);
  r[0].motor_id = 1;
  r[1].motor_id = 2;
  return r;
}

// Unlike the primitive sequences, this refusal is a false result with a line on stderr, and the
// count stays consumed, hence position 4. The member is still untouched.
TEST(NestedSequenceRead, CountLargerThanBytesLeftIsALineAndFalse)
{
  cdr_test::stream in(count_three_then(2));
  rules member = two_rules();
  cdr_test::stderr_capture err;
  EXPECT_FALSE(codec<rules>::read(in.cdr, member));
  EXPECT_EQ(err.text(), "sequence size exceeds remaining buffer\n");
  EXPECT_EQ(in.position(), 4u);
  EXPECT_EQ(member, two_rules());
}

TEST(NestedSequenceRead, CountPassingTheCheckLetsElementExceptionsThroughWithoutRestore)
{
  // Three rules pass the three-byte check, but the first rule alone needs 20 bytes.
  cdr_test::stream in(count_three_then(3));
  rules member;
  EXPECT_THROW(codec<rules>::read(in.cdr, member), NotEnoughMemoryException);
  EXPECT_EQ(member.size(), 3u);
  EXPECT_EQ(in.position(), 5u);  // the motor_id byte was read
}

TEST(NestedSequence, CountThenElementsInOrder)
{
  rules r = two_rules();
  // The last float of the last rule is set, so a wrong offset anywhere shows in the final bytes.
  // Each rule takes 1 id byte, 3 of padding and 16 of floats: 4 + 20 + 20 = 44 bytes.
  r[1].joint_safety.float_4 = 1.0f;
  cdr_test::stream s;
  codec<rules>::write(s.cdr, r);
  EXPECT_EQ(
    to_hex(s.written()),
    "02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f");
  EXPECT_EQ(codec<rules>::size(r, 0), s.position());

  cdr_test::stream in(s.written());
  // Starts with more elements than the input has, so the read has to shrink the member to two.
  rules back(5);
  EXPECT_TRUE(codec<rules>::read(in.cdr, back));
  EXPECT_EQ(back, r);
}

TEST(StringCodec, EmptyStringIsLengthOneAndNul)
{
  cdr_test::stream s;
  s.at(1);
  codec<std::string>::write(s.cdr, "");
  EXPECT_EQ(to_hex(s.written_from(1)), "00 00 00 01 00 00 00 00");
  // codec::size takes a position and returns the position after the value, not a length: 1, plus 3
  // of padding, plus 4 for the length and 1 for the NUL, is 9.
  EXPECT_EQ(codec<std::string>::size("", 1), 1u + 3u + 5u);
}

TEST(StringCodec, InnerNulEndsTheWrittenTextWhileTheSizeCountsEveryCharacter)
{
  const std::string text("ab\0cd", 5);
  cdr_test::stream s;
  codec<std::string>::write(s.cdr, text);
  EXPECT_EQ(to_hex(s.written()), "03 00 00 00 61 62 00");
  // Counts 4 + 5 + 1 = 10, while 7 bytes are written, so for such text the size is not the written
  // length.
  EXPECT_EQ(codec<std::string>::size(text, 0), 10u);
}

TEST(StringCodec, ReadReplacesTheWholeContent)
{
  cdr_test::stream in(from_hex("03 00 00 00 68 69 00"));
  std::string member = "previous text";
  EXPECT_TRUE(codec<std::string>::read(in.cdr, member));
  EXPECT_EQ(member, "hi");
}

}  // namespace
