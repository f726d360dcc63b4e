#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cdr_test_support/c_message.hpp"
#include "cdr_test_support/stderr_capture.hpp"
#include "outcomes.hpp"
#include "samples.hpp"

namespace
{

using both::outcome;
using both::run;
using cdr_test::to_hex;

// Damaged copies of valid bytes: changed bytes, a count made large or small, a cut tail.
cdr_test::bytes mutate(cdr_test::bytes b, std::mt19937 & rng)
{
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  if (b.empty()) {
    return b;
  }
  switch (pick(4)) {
    case 0:
      for (size_t i = 0, n = 1 + pick(4); i < n; ++i) {
        b[pick(b.size())] = static_cast<uint8_t>(pick(256));
      }
      break;
    case 1: {
      const size_t at = pick(b.size()) & ~size_t{3};
      const uint32_t counts[] = {0, 1, 2, 3, 7, 64, 1000, 0x7fffffff, 0xffffffff};
      const uint32_t count = counts[pick(sizeof(counts) / sizeof(counts[0]))];
      for (size_t i = 0; i < 4 && at + i < b.size(); ++i) {
        b[at + i] = static_cast<uint8_t>(count >> (8 * i));
      }
      break;
    }
    case 2:
      b.resize(pick(b.size()));
      break;
    default:
      b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
      b.resize(b.size() - pick(std::min<size_t>(b.size(), 8)));
      break;
  }
  return b;
}

template <class T>
class HostileBytes : public ::testing::Test
{
};

TYPED_TEST_SUITE(HostileBytes, both::all_types, both::type_names);

// Both sides accept the same damaged inputs, and what they accept they write back alike. The
// one expected difference: the C side reads boolean-sequence bytes that the C++ side refuses.
TYPED_TEST(HostileBytes, BothSidesAgreeOnWhatTheyAcceptAndWriteItBackAlike)
{
  using T = TypeParam;
  std::mt19937 rng(20261222);
  cdr_test::stderr_capture quiet;
  const auto samples = T::samples();
  size_t accepted = 0;
  for (int round = 0; round < 400; ++round) {
    const auto & sample = samples[static_cast<size_t>(round) % samples.size()];
    const auto input = mutate(both::write_via_record(T::cpp_handle(), &sample, 0), rng);
    SCOPED_TRACE("input " + to_hex(input));

    // Into fresh messages, and into ones that already hold a sample's storage.
    const bool fresh = round % 2 == 0;
    typename T::cpp cpp = fresh ? typename T::cpp{} : sample;
    cdr_test::c_message<typename T::c, T::init, T::fini> c;
    if (!fresh) {
      ASSERT_TRUE(both::read_via_record(
        T::c_handle(), both::write_via_record(T::cpp_handle(), &sample, 0), 0, &*c));
    }
    const outcome by_cpp =
      run([&] { return both::read_via_record(T::cpp_handle(), input, 0, &cpp); });
    const outcome by_c = run([&] { return both::read_via_record(T::c_handle(), input, 0, &*c); });
    ASSERT_NE(by_c, outcome::refused_bool);
    if (by_cpp == outcome::refused_bool) {
      continue;
    }
    ASSERT_EQ(by_cpp, by_c);
    if (by_cpp == outcome::accepted) {
      ++accepted;
      EXPECT_EQ(
        to_hex(both::write_via_record(T::c_handle(), &*c, 0)),
        to_hex(both::write_via_record(T::cpp_handle(), &cpp, 0)));
    }
  }
  quiet.text();
  EXPECT_GT(accepted, 0u);
}

}  // namespace
