// What the road's tests share: the programs under test, and a fixture that skips with the
// machine's reason where network namespaces cannot be made.
#ifndef ROAD_FIXTURE_HPP_
#define ROAD_FIXTURE_HPP_

#include <gtest/gtest.h>

#include <string>

#include "core_road/cases.hpp"

namespace road_test
{

inline const core_road::programs tools{CORE_TOPIC_BINARY, ROAD_NUMBERED_BINARY, ROAD_PROBE_BINARY};

class needs_namespaces : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    try {
      core_road::network probe(1);
    } catch (const core_road::unavailable & e) {
      unavailable_ = e.what();
    }
  }
  void SetUp() override
  {
    if (!unavailable_.empty()) {
      GTEST_SKIP() << "cannot make network namespaces here: " << unavailable_;
    }
  }
  static inline std::string unavailable_;
};

}  // namespace road_test

#endif  // ROAD_FIXTURE_HPP_
