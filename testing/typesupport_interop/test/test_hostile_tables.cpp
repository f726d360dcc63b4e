// Systematic hostile inputs for every type on both sides: cut messages, counts and string
// lengths that do not fit, over a buffer of fixed size and over one that the stream owns and
// could grow, and the heap a reader can be made to request per received byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "alloc_meter.hpp"
#include "cdr_test_support/c_message.hpp"
#include "cdr_test_support/stderr_capture.hpp"
#include "fastcdr/FastBuffer.h"
#include "outcomes.hpp"
#include "samples.hpp"
#include "wire_map.hpp"

namespace
{

using both::outcome;
using both::run;
using cdr_test::bytes;
using cdr_test::to_hex;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

enum class buffer_kind { fixed, owned };
const buffer_kind buffer_kinds[] = {buffer_kind::fixed, buffer_kind::owned};

const char * name_of(buffer_kind k) { return k == buffer_kind::fixed ? "fixed" : "owned"; }

// A stream over `input`, placed at alignment 0. An owned buffer holds exactly the input's bytes
// and grows when asked to.
class input_stream
{
public:
  input_stream(const bytes & input, buffer_kind kind)
  : fixed_(input.begin(), input.end()),
    buffer_(kind == buffer_kind::fixed ? FastBuffer(fixed_.data(), fixed_.size()) : FastBuffer())
  {
    if (kind == buffer_kind::owned) {
      if (!buffer_.reserve(std::max<size_t>(input.size(), 1))) {
        throw std::runtime_error("cannot reserve");
      }
      Cdr writer(buffer_, Cdr::LITTLE_ENDIANNESS);
      writer.serializeArray(reinterpret_cast<const char *>(input.data()), input.size());
    }
    // Made once the buffer holds its bytes: a stream takes the buffer's start and end when made.
    cdr_ = std::make_unique<Cdr>(buffer_, Cdr::LITTLE_ENDIANNESS);
  }

  bool read(const rosidl_message_type_support_t * handle, void * message)
  {
    return both::record_of(handle).cdr_deserialize(*cdr_, message);
  }

  size_t held() const { return buffer_.getBufferSize(); }

private:
  std::vector<char> fixed_;
  FastBuffer buffer_;
  std::unique_ptr<Cdr> cdr_;
};

// Reads `input` through a record into `message`; `held_after` gets the buffer's size after.
bool read(
  const rosidl_message_type_support_t * handle, const bytes & input, void * message,
  buffer_kind kind, size_t * held_after = nullptr)
{
  input_stream in(input, kind);
  struct report_size
  {
    const input_stream & in;
    size_t * out;
    ~report_size()
    {
      if (out != nullptr) {
        *out = in.held();
      }
    }
  } report{in, held_after};
  return in.read(handle, message);
}

// What reading `input` requests from the heap, the stream's own buffer not counted.
alloc_meter::usage read_cost(
  const rosidl_message_type_support_t * handle, const bytes & input, void * message,
  buffer_kind kind, outcome * result = nullptr, size_t * held_after = nullptr)
{
  input_stream in(input, kind);
  outcome o{};
  const auto cost =
    alloc_meter::measure([&] { o = run([&] { return in.read(handle, message); }); });
  if (result != nullptr) {
    *result = o;
  }
  if (held_after != nullptr) {
    *held_after = in.held();
  }
  return cost;
}

template <class T>
class HostileTables : public ::testing::Test
{
protected:
  using cpp_t = typename T::cpp;
  using c_t = cdr_test::c_message<typename T::c, T::init, T::fini>;

  // The sample with the most bytes, its bytes and their marks.
  HostileTables()
  : sample_(both::richest_sample<T>()),
    bytes_(both::write_via_record(T::cpp_handle(), &sample_, 0)),
    marks_(wire::marks_of<cpp_t>(bytes_))
  {
  }

  // A C message that holds the sample.
  void fill(c_t & c) { ASSERT_TRUE(both::read_via_record(T::c_handle(), bytes_, 0, &*c)); }

  std::vector<wire::mark> marks(wire::mark::kind_t kind) const
  {
    std::vector<wire::mark> out;
    std::copy_if(marks_.begin(), marks_.end(), std::back_inserter(out), [&](const auto & m) {
      return m.kind == kind;
    });
    return out;
  }

  size_t left_after(const wire::mark & m) const { return bytes_.size() - (m.at + 4); }

  cpp_t sample_;
  bytes bytes_;
  std::vector<wire::mark> marks_;
  cdr_test::stderr_capture quiet_;
};

TYPED_TEST_SUITE(HostileTables, both::all_types, both::type_names);

TYPED_TEST(HostileTables, EveryProperPrefixIsRefused)
{
  using T = TypeParam;
  for (const buffer_kind kind : buffer_kinds) {
    for (size_t n = 0; n < this->bytes_.size(); ++n) {
      SCOPED_TRACE(std::string(name_of(kind)) + " buffer, first " + std::to_string(n) + " bytes");
      const bytes prefix(this->bytes_.begin(), this->bytes_.begin() + static_cast<long>(n));
      typename T::cpp fresh_cpp;
      typename T::cpp used_cpp = this->sample_;
      EXPECT_EQ(
        run([&] { return read(T::cpp_handle(), prefix, &fresh_cpp, kind); }), outcome::refused);
      EXPECT_EQ(
        run([&] { return read(T::cpp_handle(), prefix, &used_cpp, kind); }), outcome::refused);
      typename TestFixture::c_t fresh_c;
      typename TestFixture::c_t used_c;
      this->fill(used_c);
      EXPECT_EQ(
        run([&] { return read(T::c_handle(), prefix, &*fresh_c, kind); }), outcome::refused);
      EXPECT_EQ(run([&] { return read(T::c_handle(), prefix, &*used_c, kind); }), outcome::refused);
    }
  }
}

// A count that does not fit is refused before the member is touched, and costs the heap
// nothing on its strength: the same whatever the count, and no more than reading the fields
// before it (the same bytes with a count of 0, cut after it) and the refusal itself (an
// exception object). An owned buffer does not grow.
constexpr size_t refusal_allowance = 1024;

TYPED_TEST(HostileTables, CountsThatDoNotFitAreRefusedBeforeAnyAllocation)
{
  using T = TypeParam;
  const auto marks = this->marks(wire::mark::sequence);
  if (marks.empty()) {
    GTEST_SKIP() << "no sequence in " << T::name;
  }
  for (const auto & m : marks) {
    for (const buffer_kind kind : buffer_kinds) {
      SCOPED_TRACE(m.path + ", " + name_of(kind) + " buffer");
      bytes reference = wire::with_u32(this->bytes_, m.at, 0);
      reference.resize(m.at + 4);
      typename T::cpp cpp_reference = this->sample_;
      typename TestFixture::c_t c_reference;
      this->fill(c_reference);
      const size_t cpp_reference_cost =
        read_cost(T::cpp_handle(), reference, &cpp_reference, kind).bytes;
      const size_t c_reference_cost =
        read_cost(T::c_handle(), reference, &*c_reference, kind).bytes;

      std::map<size_t, uint32_t> cpp_costs;
      std::map<size_t, uint32_t> c_costs;
      for (const uint32_t count :
           {0xffffffffu, 0x80000000u, static_cast<uint32_t>(this->left_after(m) + 1)}) {
        SCOPED_TRACE("count " + std::to_string(count));
        const bytes input = wire::with_u32(this->bytes_, m.at, count);
        outcome result{};
        size_t held = 0;

        typename T::cpp cpp = this->sample_;
        cpp_costs[read_cost(T::cpp_handle(), input, &cpp, kind, &result, &held).bytes] = count;
        EXPECT_EQ(result, outcome::refused) << "C++";
        EXPECT_TRUE(cpp == this->sample_) << "C++ message changed";
        EXPECT_EQ(held, input.size()) << "C++ read changed the buffer";

        typename TestFixture::c_t c;
        this->fill(c);
        c_costs[read_cost(T::c_handle(), input, &*c, kind, &result, &held).bytes] = count;
        EXPECT_EQ(result, outcome::refused) << "C";
        if (m.depth == 0) {
          // The fields before the count were read anew with the same values, the member kept.
          EXPECT_EQ(to_hex(both::write_via_record(T::c_handle(), &*c, 0)), to_hex(this->bytes_));
        }
        EXPECT_EQ(held, input.size()) << "C read changed the buffer";
      }
      EXPECT_EQ(cpp_costs.size(), 1u) << "C++ heap use depends on the count";
      EXPECT_EQ(c_costs.size(), 1u) << "C heap use depends on the count";
      EXPECT_LE(cpp_costs.rbegin()->first, cpp_reference_cost + refusal_allowance);
      EXPECT_LE(c_costs.rbegin()->first, c_reference_cost + refusal_allowance);
    }
  }
}

TYPED_TEST(HostileTables, StringLengthsAreJudgedAlikeOnBothSides)
{
  using T = TypeParam;
  const auto marks = this->marks(wire::mark::string);
  if (marks.empty()) {
    GTEST_SKIP() << "no string in " << T::name;
  }
  struct change
  {
    const char * name;
    bool refused;  // else both sides only have to agree
    bytes (*apply)(const bytes &, const wire::mark &, size_t left);
  };
  const change changes[] = {
    {"length 0", false,
     [](const bytes & b, const wire::mark & m, size_t) { return wire::with_u32(b, m.at, 0); }},
    {"length past the end", true,
     [](const bytes & b, const wire::mark & m, size_t left) {
       return wire::with_u32(b, m.at, static_cast<uint32_t>(left + 1));
     }},
    {"length 0xffffffff", true,
     [](const bytes & b, const wire::mark & m, size_t) {
       return wire::with_u32(b, m.at, 0xffffffffu);
     }},
    {"no terminating NUL", false,
     [](const bytes & b, const wire::mark & m, size_t) {
       bytes out = b;
       out[m.at + 4 + m.value - 1] = 'x';
       return out;
     }},
  };
  for (const auto & m : marks) {
    for (const auto & ch : changes) {
      for (const buffer_kind kind : buffer_kinds) {
        SCOPED_TRACE(m.path + ": " + ch.name + ", " + name_of(kind) + " buffer");
        const bytes input = ch.apply(this->bytes_, m, this->left_after(m));
        typename T::cpp cpp = this->sample_;
        typename TestFixture::c_t c;
        this->fill(c);
        size_t held = 0;
        const auto by_cpp = run([&] { return read(T::cpp_handle(), input, &cpp, kind, &held); });
        if (kind == buffer_kind::owned) {
          EXPECT_EQ(held, input.size());
        }
        const auto by_c = run([&] { return read(T::c_handle(), input, &*c, kind, &held); });
        if (kind == buffer_kind::owned) {
          EXPECT_EQ(held, input.size());
        }
        if (ch.refused) {
          EXPECT_EQ(by_cpp, outcome::refused);
          EXPECT_EQ(by_c, outcome::refused);
          continue;
        }
        if (by_cpp == outcome::refused_bool) {
          continue;  // the expected boolean-byte difference; the C side may refuse later on
        }
        ASSERT_EQ(by_cpp, by_c);
        if (by_cpp == outcome::accepted) {
          EXPECT_EQ(
            to_hex(both::write_via_record(T::c_handle(), &*c, 0)),
            to_hex(both::write_via_record(T::cpp_handle(), &cpp, 0)));
        }
      }
    }
  }
  // A string that lost its NUL keeps every character on both sides: the last one included.
  const auto & last = marks.back();
  if (last.value >= 1) {
    bytes input = this->bytes_;
    input[last.at + 4 + last.value - 1] = 'x';
    typename TestFixture::c_t c;
    ASSERT_EQ(
      run([&] { return read(T::c_handle(), input, &*c, buffer_kind::fixed); }), outcome::accepted)
      << last.path;
    const bytes written = both::write_via_record(T::c_handle(), &*c, 0);
    const auto rewritten = wire::marks_of<typename T::cpp>(written);
    const auto at = std::find_if(
      rewritten.begin(), rewritten.end(), [&](const auto & r) { return r.path == last.path; });
    ASSERT_NE(at, rewritten.end());
    EXPECT_EQ(at->value, last.value + 1);
    EXPECT_EQ(written[at->at + 4 + last.value - 1], 'x');
  }
}

// Heap requested per received byte, at most, by type and side, besides the refusal's own
// exception object. A count passes the remaining-buffer check with one byte per element, so
// the worst input is a count of every byte left in front of elements that are cheap on the
// wire: each element costs its size in memory. C++: a string sequence costs
// sizeof(std::string) = 32 per byte, a rule sequence the rule's size (20 for MotorSafetyRule),
// a string its text. C: a string sequence costs the 24-byte string struct and the one-byte
// text that its init allocates, and each 4-byte empty element read another byte; a string its
// text twice (the read's temporary and the member).
struct heap_per_byte
{
  double cpp;
  double c;
};
const std::map<std::string, heap_per_byte> bytes_per_received_byte = {
  {"EventCore", {0, 0}},
  {"EventUser", {0, 0}},
  {"CommandCore", {0, 0}},
  {"CommandUser", {1, 2}},
  {"RobotReport", {32, 25.25}},
  {"JointSafety", {0, 0}},
  {"MotorSafetyRule", {0, 0}},
  {"ImuSafetyRule", {0, 0}},
  {"DynamicParam_Request", {20, 20}},
  {"DynamicParam_Response", {1, 2}},
};

// Every count and string length set to every byte left, in front of 64 KiB of filler: what the
// readers ask of the heap stays within the type's limit.
TYPED_TEST(HostileTables, ReceivedBytesLimitTheHeapAReaderRequests)
{
  using T = TypeParam;
  constexpr size_t input_size = 64 * 1024;
  const heap_per_byte limit = bytes_per_received_byte.at(T::name);
  size_t worst_cpp = 0;
  size_t worst_c = 0;
  for (const auto & m : this->marks_) {
    for (const uint8_t filler : {0x00, 0x01, 0xff}) {
      const size_t left = input_size - (m.at + 4);
      for (const size_t count : {left, left / 4}) {
        SCOPED_TRACE(m.path + " = " + std::to_string(count) + ", filler " + std::to_string(filler));
        bytes input(this->bytes_.begin(), this->bytes_.begin() + static_cast<long>(m.at));
        input.resize(input_size, filler);
        input = wire::with_u32(input, m.at, static_cast<uint32_t>(count));
        typename T::cpp cpp;
        const auto cost = read_cost(T::cpp_handle(), input, &cpp, buffer_kind::fixed);
        typename TestFixture::c_t c;
        const auto c_cost = read_cost(T::c_handle(), input, &*c, buffer_kind::fixed);
        worst_cpp = std::max(worst_cpp, cost.bytes);
        worst_c = std::max(worst_c, c_cost.bytes);
      }
    }
  }
  std::printf(
    "%s: at most %zu (C++) and %zu (C) heap bytes for %zu received bytes\n", T::name, worst_cpp,
    worst_c, input_size);
  EXPECT_LE(worst_cpp, limit.cpp * input_size + refusal_allowance);
  EXPECT_LE(worst_c, limit.c * input_size + refusal_allowance);
}

}  // namespace

namespace
{

// Counts above what the check reads through a stack buffer (64 KiB) are judged by another
// way: the same answers at the boundary, on both sides and for both buffer kinds. The report's
// last field, `height_map`, holds 20,000 floats: 80,000 bytes follow its count.
TEST(LargeCounts, AreJudgedExactlyAtTheBoundary)
{
  using T = both::robot_report;
  T::cpp report = T::samples()[1];
  report.height_map.assign(20000, 0.5f);
  cdr_test::stream out(1 << 20);
  ASSERT_TRUE(both::record_of(T::cpp_handle()).cdr_serialize(&report, out.cdr));
  const bytes valid = out.written();
  const auto marks = wire::marks_of<T::cpp>(valid);
  const auto & count_mark = marks.back();
  ASSERT_EQ(count_mark.path, "height_map");
  ASSERT_EQ(valid.size() - (count_mark.at + 4), 80000u);

  struct row
  {
    uint32_t count;
    bool accepted;
    bool c_line;       // the C side's remaining-buffer line, else a stream exception
    size_t cpp_after;  // height_map's length on the C++ side afterwards, from 3 elements
  };
  const row rows[] = {
    {20000, true, false, 20000},
    {70000, false, false, 70000},  // passes the check, then the elements are missing
    {80000, false, false, 80000},
    {80001, false, true, 3},  // the check refuses: the member is untouched
    {0xfffffff0u, false, true, 3},
  };
  for (const auto & r : rows) {
    for (const buffer_kind kind : buffer_kinds) {
      SCOPED_TRACE(std::to_string(r.count) + ", " + name_of(kind) + " buffer");
      const bytes input = wire::with_u32(valid, count_mark.at, r.count);
      T::cpp cpp;
      cpp.height_map = {1.f, 2.f, 3.f};
      size_t held = 0;
      EXPECT_EQ(
        run([&] { return read(T::cpp_handle(), input, &cpp, kind, &held); }),
        r.accepted ? outcome::accepted : outcome::refused);
      EXPECT_EQ(cpp.height_map.size(), r.cpp_after);
      EXPECT_EQ(held, input.size());
      if (r.accepted) {
        EXPECT_TRUE(cpp == report);
      }

      cdr_test::c_message<T::c, T::init, T::fini> c;
      cdr_test::stderr_capture lines;
      bool threw = false;
      bool result = false;
      try {
        result = read(T::c_handle(), input, &*c, kind, &held);
      } catch (const eprosima::fastcdr::exception::Exception &) {
        threw = true;
      }
      const std::string text = lines.text();
      EXPECT_EQ(result, r.accepted);
      EXPECT_EQ(threw, !r.accepted && !r.c_line);
      EXPECT_EQ(text, r.c_line ? "sequence size exceeds remaining buffer\n" : "");
      EXPECT_EQ(held, input.size());
      if (r.accepted) {
        cdr_test::stream back(1 << 20);
        ASSERT_TRUE(both::record_of(T::c_handle()).cdr_serialize(&*c, back.cdr));
        EXPECT_TRUE(back.written() == valid);
      }
    }
  }
}

}  // namespace
