// The hz and bw lines from known arrival times and sizes.
#include <gtest/gtest.h>

#include "window_stats.hpp"

namespace
{

using core_topic::bandwidth_window;
using core_topic::rate_window;

constexpr int64_t ms = 1000000;

TEST(rate_window, ReportsRateExtremesAndDeviationOfTheIntervals)
{
  rate_window window(10000);
  EXPECT_EQ(window.report(), "");
  window.add(0);
  EXPECT_EQ(window.report(), "");
  window.add(90 * ms);
  window.add(200 * ms);  // intervals 0.09 and 0.11
  EXPECT_EQ(
    window.report(),
    "average rate: 10.000\n\tmin: 0.090s max: 0.110s std dev: 0.01000s window: 3\n");
}

TEST(rate_window, ForgetsIntervalsOutsideTheWindow)
{
  rate_window window(2);
  for (int64_t t : {0L, 500L, 600L, 700L}) {
    window.add(t * ms);
  }
  EXPECT_EQ(
    window.report(),
    "average rate: 10.000\n\tmin: 0.100s max: 0.100s std dev: 0.00000s window: 3\n");
}

struct bandwidth_case
{
  size_t bytes;
  const char * line;
};

TEST(bandwidth_window, ChoosesTheUnitByTheBandwidth)
{
  const bandwidth_case table[] = {
    {100,
     "100.00 B/s from 2 messages\n\tMessage size mean: 100.00 B min: 100.00 B max: 100.00 B\n"},
    {4000, "4.00 KB/s from 2 messages\n\tMessage size mean: 4.00 KB min: 4.00 KB max: 4.00 KB\n"},
    {4000132,
     "4.00 MB/s from 2 messages\n\tMessage size mean: 4.00 MB min: 4.00 MB max: 4.00 MB\n"},
  };
  for (const auto & row : table) {
    bandwidth_window window(100);
    EXPECT_EQ(window.report(0), "");
    window.add(0, row.bytes);
    window.add(1000 * ms, row.bytes);
    EXPECT_EQ(window.report(2000 * ms), row.line);
  }
}

TEST(bandwidth_window, MeanMinAndMaxOverTheLatestMessages)
{
  bandwidth_window window(2);
  window.add(0, 1000000);
  window.add(500 * ms, 10);
  window.add(1000 * ms, 30);
  EXPECT_EQ(
    window.report(1500 * ms),
    "40.00 B/s from 2 messages\n\tMessage size mean: 20.00 B min: 10.00 B max: 30.00 B\n");
}

}  // namespace
