// core_topic between hosts over a clean link and over a lossy one, in what it already does:
// everything arrives over a clean link; best effort under loss loses about the lost share, in
// order, nothing damaged. What it does not do yet is in the long report (./run faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core_road/cases.hpp"
#include "road_fixture.hpp"

namespace
{

using namespace core_road;

using road_test::tools;

class ToolOnRoad : public road_test::needs_namespaces
{};

void expect_all_in_order(const outcome & o)
{
  EXPECT_EQ(o.got.arrived, o.got.sent) << o.trouble;
  EXPECT_EQ(o.got.out_of_order, 0u);
  EXPECT_EQ(o.got.duplicates, 0u);
  EXPECT_EQ(o.got.corrupt, 0u);
}

struct stream_row
{
  const char * name;
  stream_case stream;
  double min_share;  // of the reports sent, that echo must print
  double max_share;
};

stream_row row(
  const char * name, size_t count, double rate, bool reliable, unsigned loss, double min_share,
  double max_share)
{
  stream_case c;
  c.count = count;
  c.rate = rate;
  c.reliable = reliable;
  c.faults.loss_percent = loss;
  c.settle_s = 1;
  return {name, c, min_share, max_share};
}

// Whatever arrives arrives in order and intact; over a lossy link best effort loses about the
// share of frames lost (one frame per report): 20 %, give or take 5 standard deviations of 400.
// The loss begins after discovery: under loss from the start, the reader may match the writer
// a second after the writer matched it, and the reports of that second are lost too (the long
// report shows both).
TEST_F(ToolOnRoad, NumberedReportsReachEchoInOrderAndIntact)
{
  stream_row lossy = row("best effort, 20 % loss", 400, 100, false, 20, 0.70, 0.90);
  lossy.stream.loss_after_discovery = true;
  const stream_row rows[] = {
    row("reliable, clean", 300, 100, true, 0, 1.0, 1.0),
    row("best effort, clean", 300, 100, false, 0, 1.0, 1.0),
    lossy,
  };
  for (const auto & r : rows) {
    SCOPED_TRACE(r.name);
    const outcome o = numbered_to_echo(tools, r.stream);
    std::printf("numbered -> echo, %s: %s\n", r.name, summary_of(o).c_str());
    const double share = static_cast<double>(o.got.arrived) / static_cast<double>(o.got.sent);
    EXPECT_GE(share, r.min_share) << o.trouble;
    EXPECT_LE(share, r.max_share);
    EXPECT_EQ(o.got.out_of_order, 0u);
    EXPECT_EQ(o.got.duplicates, 0u);
    EXPECT_EQ(o.got.corrupt, 0u) << o.trouble;
  }
}

TEST_F(ToolOnRoad, PubTimesReachesEchoOverACleanLink)
{
  stream_case c;
  c.count = 200;
  c.rate = 100;
  const outcome o = pub_times_to_echo(tools, c);
  std::printf("pub --times -> echo, clean: %s\n", summary_of(o).c_str());
  EXPECT_EQ(o.got.arrived, c.count) << o.trouble;
  EXPECT_EQ(o.got.corrupt, 0u);
}

TEST_F(ToolOnRoad, RecordStoresInOrderAndPlayBackDeliversItOverACleanLink)
{
  stream_case c;
  c.count = 200;
  c.rate = 100;
  const recording r = record_and_play(tools, c);
  std::printf("record, clean: %s\n", summary_of(r.bag).c_str());
  std::printf("play -> echo, clean: %s\n", summary_of(r.playback).c_str());
  expect_all_in_order(r.bag);
  expect_all_in_order(r.playback);
}

TEST_F(ToolOnRoad, EveryServiceCallIsAnsweredOverACleanLink)
{
  const outcome o = service_calls(tools, 3, link_faults{}, 10);
  std::printf("call -> serve, clean: %s\n", summary_of(o).c_str());
  EXPECT_EQ(o.got.arrived, 3u) << o.trouble;
}

// A publisher that dies leaves its writer in the reader's discovery until the lease runs out;
// the restarted one must be told apart and read all the same.
TEST_F(ToolOnRoad, EchoReadsAPublisherKilledAndStartedAgain)
{
  stream_case c;
  c.count = 200;
  c.rate = 100;
  const publisher_restart r = numbered_across_publisher_restart(tools, c, 20);
  std::printf(
    "numbered -> echo, killed after %zu, restarted: %s\n", r.first_arrived,
    summary_of(r.second).c_str());
  EXPECT_GE(r.first_arrived, 20u) << r.second.trouble;
  expect_all_in_order(r.second);
  ASSERT_FALSE(r.joined_after.empty()) << r.second.trouble;
  const std::string & restarted = r.joined_after.back();
  EXPECT_EQ(std::count(r.joined_before.begin(), r.joined_before.end(), restarted), 0)
    << restarted << " joined before the restart\n"
    << r.second.trouble;
}

// The call that follows the restart finds the new server, not the dead one.
TEST_F(ToolOnRoad, ACallIsAnsweredByAServerKilledAndStartedAgain)
{
  const outcome o = service_calls(tools, 2, link_faults{}, 10, 2);
  std::printf("call -> serve, killed and restarted before call 2: %s\n", summary_of(o).c_str());
  EXPECT_EQ(o.got.arrived, 2u) << o.trouble;
}

// The recorder commits every second: killed, it loses at most the last second and what was still
// being repaired, and leaves a bag without metadata.yaml that the databases answer for.
TEST_F(ToolOnRoad, ARecorderKilledUnderLossLeavesAReadableBagOfAllButTheLastSecond)
{
  stream_case c;
  c.count = 100000;  // more than it sends before the kill
  c.rate = 100;
  // Under loss a repair may come after the next ten reports: keep them all.
  c.depth = 1000;
  c.faults.loss_percent = 20;
  const killed_recording r = recording_killed_mid_stream(tools, c, 4);
  std::printf(
    "record, 20 %% loss, killed after 4 s: %s, complete until %.2f s before the kill\n",
    summary_of(r.bag).c_str(), static_cast<double>(r.killed_ns - r.complete_until_ns) * 1e-9);
  EXPECT_EQ(r.info.status, 0) << r.info.err;
  // Written only by a recorder that ends: this bag is what a killed one leaves.
  EXPECT_NE(r.info.out.find("metadata.yaml is missing"), std::string::npos) << r.info.out;
  EXPECT_NE(
    r.info.out.find("Messages:          " + std::to_string(r.stored_numbers.size()) + "\n"),
    std::string::npos)
    << r.info.out;
  EXPECT_EQ(r.echo_status, 0);
  EXPECT_EQ(r.echoed_numbers, r.stored_numbers);
  EXPECT_GE(r.complete_until_ns, r.killed_ns - 1'500'000'000) << r.bag.trouble;
  EXPECT_EQ(r.bag.got.lost, 0u) << r.bag.trouble;
  EXPECT_EQ(r.bag.got.out_of_order, 0u);
  EXPECT_EQ(r.bag.got.duplicates, 0u);
  EXPECT_EQ(r.bag.got.corrupt, 0u) << r.bag.trouble;
}

}  // namespace
