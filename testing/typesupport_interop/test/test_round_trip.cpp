#include <gtest/gtest.h>

#include "cdr_test_support/c_message.hpp"
#include "samples.hpp"

namespace
{

using cdr_test::to_hex;

template <class T>
class RoundTrip : public ::testing::Test
{
};

TYPED_TEST_SUITE(RoundTrip, both::all_types, both::type_names);

// C++ writes, C reads and writes again: the same bytes, and C++ reads back the same value.
TYPED_TEST(RoundTrip, CppToCAndBackKeepsBytesAndValues)
{
  using T = TypeParam;
  for (const auto & original : T::samples()) {
    for (size_t a = 0; a < 8; ++a) {
      SCOPED_TRACE("alignment " + std::to_string(a));
      const auto from_cpp = both::write_via_record(T::cpp_handle(), &original, a);

      cdr_test::c_message<typename T::c, T::init, T::fini> c;
      size_t consumed = 0;
      ASSERT_TRUE(both::read_via_record(T::c_handle(), from_cpp, a, &*c, &consumed));
      EXPECT_EQ(consumed, from_cpp.size());
      bool ok = false;
      const auto from_c = both::write_via_record(T::c_handle(), &*c, a, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(to_hex(from_c), to_hex(from_cpp));

      typename T::cpp back;
      ASSERT_TRUE(both::read_via_record(T::cpp_handle(), from_c, a, &back));
      EXPECT_EQ(back, original);

      // C reads what C wrote into a message that already holds storage.
      ASSERT_TRUE(both::read_via_record(T::c_handle(), from_c, a, &*c));
      cdr_test::c_message<typename T::c, T::init, T::fini> fresh;
      ASSERT_TRUE(both::read_via_record(T::c_handle(), from_cpp, a, &*fresh));
      EXPECT_TRUE(T::equal(&*c, &*fresh));
    }
  }
}

TYPED_TEST(RoundTrip, BothSidesMeasureTheSameSizeAsWritten)
{
  using T = TypeParam;
  for (const auto & original : T::samples()) {
    const auto bytes = both::write_via_record(T::cpp_handle(), &original, 0);
    cdr_test::c_message<typename T::c, T::init, T::fini> c;
    ASSERT_TRUE(both::read_via_record(T::c_handle(), bytes, 0, &*c));
    for (size_t a = 0; a < 8; ++a) {
      EXPECT_EQ(T::c_size(*c, a), T::cpp_size(original, a)) << "alignment " << a;
      EXPECT_EQ(T::cpp_size(original, a), both::write_via_record(T::c_handle(), &*c, a).size());
    }
    EXPECT_EQ(both::record_of(T::c_handle()).get_serialized_size(&*c), bytes.size());
    EXPECT_EQ(both::record_of(T::cpp_handle()).get_serialized_size(&original), bytes.size());
  }
}

TYPED_TEST(RoundTrip, BothSidesComputeTheSameMaximumSizeAndFlags)
{
  using T = TypeParam;
  for (size_t a = 0; a < 8; ++a) {
    bool cpp_bounded;
    bool cpp_plain;
    bool c_bounded;
    bool c_plain;
    EXPECT_EQ(T::cpp_max(cpp_bounded, cpp_plain, a), T::c_max(c_bounded, c_plain, a));
    EXPECT_EQ(cpp_bounded, c_bounded);
    EXPECT_EQ(cpp_plain, c_plain);
  }
  char cpp_code = 9;
  char c_code = 8;
  EXPECT_EQ(
    both::record_of(T::cpp_handle()).max_serialized_size(cpp_code),
    both::record_of(T::c_handle()).max_serialized_size(c_code));
  EXPECT_EQ(cpp_code, c_code);
}

}  // namespace
