// Many threads at once writing, sizing, taking the maximum size of and reading every type through
// both libraries' records, with refusals among them: every result equals the single-threaded one,
// and every failure line reaches standard error whole.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cdr_test_support/c_message.hpp"
#include "cdr_test_support/stderr_capture.hpp"
#include "outcomes.hpp"
#include "samples.hpp"
#include "wire_map.hpp"

namespace
{

using both::outcome;
using both::run;
using cdr_test::bytes;

constexpr int thread_count = 8;
constexpr int rounds = 50;

const char sequence_line[] = "sequence size exceeds remaining buffer\n";
const char null_line[] = "ros message handle is null\n";
const char capacity_line[] = "string capacity not greater than size\n";
const char terminator_line[] = "string not null-terminated\n";

// What one sample gives when done alone.
struct expected_sample
{
  bytes cpp_bytes;
  bytes c_bytes;  // of the C message read from the C++ bytes
  uint32_t cpp_size;
  uint32_t c_size;
  std::vector<bytes> refused_inputs;  // one count made 0xffffffff each
};

struct expected_max_size
{
  size_t cpp_max;
  size_t c_max;
  bool cpp_bounded, cpp_plain, c_bounded, c_plain;
};

// Tallies of one thread.
struct tally
{
  size_t mismatches = 0;
  std::map<std::string, size_t> lines;  // failure lines this thread's refusals must have written
};

template <class T>
std::vector<expected_sample> expected_of()
{
  std::vector<expected_sample> out;
  for (const auto & s : T::samples()) {
    expected_sample e;
    e.cpp_bytes = both::write_via_record(T::cpp_handle(), &s, 0);
    cdr_test::c_message<typename T::c, T::init, T::fini> c;
    if (!both::read_via_record(T::c_handle(), e.cpp_bytes, 0, &*c)) {
      throw std::runtime_error("C side refused a sample");
    }
    e.c_bytes = both::write_via_record(T::c_handle(), &*c, 0);
    e.cpp_size = both::record_of(T::cpp_handle()).get_serialized_size(&s);
    e.c_size = both::record_of(T::c_handle()).get_serialized_size(&*c);
    for (const auto & m : wire::marks_of<typename T::cpp>(e.cpp_bytes)) {
      if (m.kind == wire::mark::sequence) {
        e.refused_inputs.push_back(wire::with_u32(e.cpp_bytes, m.at, 0xffffffffu));
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

template <class T>
expected_max_size max_size_of()
{
  expected_max_size e{};
  e.cpp_max = T::cpp_max(e.cpp_bounded, e.cpp_plain, 0);
  e.c_max = T::c_max(e.c_bounded, e.c_plain, 0);
  return e;
}

// One round over one type: everything a thread does with it, checked against `expected`.
template <class T>
void round_of(
  const std::vector<expected_sample> & expected, const expected_max_size & max_size, tally & t)
{
  using c_t = cdr_test::c_message<typename T::c, T::init, T::fini>;
  static const auto samples = T::samples();
  auto check = [&](bool ok) { t.mismatches += ok ? 0 : 1; };
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto & e = expected[i];
    check(both::write_via_record(T::cpp_handle(), &samples[i], 0) == e.cpp_bytes);
    check(both::record_of(T::cpp_handle()).get_serialized_size(&samples[i]) == e.cpp_size);

    typename T::cpp cpp;
    check(both::read_via_record(T::cpp_handle(), e.c_bytes, 0, &cpp));
    check(cpp == samples[i]);
    c_t c;
    check(both::read_via_record(T::c_handle(), e.cpp_bytes, 0, &*c));
    check(both::write_via_record(T::c_handle(), &*c, 0) == e.c_bytes);
    check(both::record_of(T::c_handle()).get_serialized_size(&*c) == e.c_size);

    for (const auto & input : e.refused_inputs) {
      // False on the C++ side is the nested-sequence refusal, which writes its line; the
      // stream's exceptions write none.
      typename T::cpp cpp_target;
      bool returned_false = false;
      check(run([&] {
              const bool ok = both::read_via_record(T::cpp_handle(), input, 0, &cpp_target);
              returned_false = !ok;
              return ok;
            }) == outcome::refused);
      if (returned_false) {
        ++t.lines[sequence_line];
      }
      c_t c_target;
      check(!both::read_via_record(T::c_handle(), input, 0, &*c_target));
      ++t.lines[sequence_line];
    }
  }
  const expected_max_size now = max_size_of<T>();
  check(now.cpp_max == max_size.cpp_max && now.cpp_bounded == max_size.cpp_bounded);
  check(now.cpp_plain == max_size.cpp_plain && now.c_max == max_size.c_max);
  check(now.c_bounded == max_size.c_bounded && now.c_plain == max_size.c_plain);
  char bounds_info = 0;
  check(both::record_of(T::cpp_handle()).max_serialized_size(bounds_info) == max_size.cpp_max);
  check(both::record_of(T::c_handle()).max_serialized_size(bounds_info) == max_size.c_max);

  cdr_test::stream out;
  check(!both::record_of(T::c_handle()).cdr_serialize(nullptr, out.cdr));
  check(!both::record_of(T::c_handle()).cdr_deserialize(out.cdr, nullptr));
  t.lines[null_line] += 2;
}

// The C string refusals on write, on a message of the thread's own.
void string_refusals(tally & t)
{
  static const auto samples = both::robot_report::samples();
  const auto & sample = samples[1];
  cdr_test::c_message<core__msg__RobotReport, both::robot_report::init, both::robot_report::fini> c;
  if (!both::read_via_record(
        both::robot_report::c_handle(),
        both::write_via_record(both::robot_report::cpp_handle(), &sample, 0), 0, &*c)) {
    ++t.mismatches;
    return;
  }
  auto & name = c->robot_state_name;
  const size_t capacity = name.capacity;
  name.capacity = name.size;
  cdr_test::stream a;
  t.mismatches += both::record_of(both::robot_report::c_handle()).cdr_serialize(&*c, a.cdr) ? 1 : 0;
  ++t.lines[capacity_line];
  name.capacity = capacity;
  name.data[name.size] = 'x';
  cdr_test::stream b;
  t.mismatches += both::record_of(both::robot_report::c_handle()).cdr_serialize(&*c, b.cdr) ? 1 : 0;
  ++t.lines[terminator_line];
  name.data[name.size] = '\0';
}

TEST(Threads, ConcurrentUseGivesTheSingleThreadedResultsAndWholeLines)
{
  // Single-threaded first: the results every thread must match.
  std::vector<std::function<void(tally &)>> work;
  both::each_type(both::all_types{}, [&](auto tag) {
    using T = decltype(tag);
    work.push_back([expected = expected_of<T>(), max_size = max_size_of<T>()](tally & t) {
      round_of<T>(expected, max_size, t);
    });
  });

  std::vector<tally> tallies(thread_count);
  std::string text;
  {
    cdr_test::stderr_capture captured;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < thread_count; ++n) {
      threads.emplace_back([&, n] {
        ready.fetch_add(1);
        while (ready.load() < thread_count) {
          std::this_thread::yield();
        }
        for (int r = 0; r < rounds; ++r) {
          // Each thread starts at another type, so that different types run side by side.
          for (size_t i = 0; i < work.size(); ++i) {
            work[(i + static_cast<size_t>(n)) % work.size()](tallies[n]);
          }
          string_refusals(tallies[n]);
        }
      });
    }
    for (auto & th : threads) {
      th.join();
    }
    text = captured.text();
  }

  std::map<std::string, size_t> want;
  for (const auto & t : tallies) {
    EXPECT_EQ(t.mismatches, 0u);
    for (const auto & [line, count] : t.lines) {
      want[line] += count;
    }
  }
  std::map<std::string, size_t> got;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    ++got[line + "\n"];
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(want[sequence_line], 0u);
}

}  // namespace
