// Discovery on loopback as commands meet it: a newcomer finds what runs at once, a crowded
// domain is seen whole, and a settled discovery ends well within the spin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "test_domain.hpp"

namespace mw = core_middleware;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace
{

// A domain of this test process's own among those other test runs use.
mw::participant_options own_domain(uint32_t offset)
{
  mw::participant_options o;
  o.domain_id = 1 + (static_cast<uint32_t>(getpid()) + offset) % 200;
  return o;
}

using loopback::eventually;

std::unique_ptr<mw::Publication> writer_on(mw::Participant & participant, const std::string & topic)
{
  return std::make_unique<mw::Publication>(
    participant, new mw::SerializedDataType("probe::dds_::Probe_"), topic, mw::ros_default_qos);
}

}  // namespace

// A peer answers a newcomer's first announcement once; when that answer was lost the newcomer
// heard of the peer only from its next periodic announcement, seconds later, in about one run
// in seven.
TEST(discovery, NewcomerAfterNewcomerFindsTheRunningWriterAtOnce)
{
  const auto options = own_domain(0);
  mw::Participant host(options);
  const std::string topic = "rt/newcomer_" + std::to_string(getpid());
  auto writer = writer_on(host, topic);
  size_t misses = 0;
  for (int run = 0; run < 40; ++run) {
    mw::Participant newcomer(options);
    misses +=
      eventually(milliseconds(1000), [&] { return !newcomer.endpoints_on(topic).empty(); }) ? 0 : 1;
  }
  EXPECT_EQ(misses, 0u);
}

// Without multicast a participant is found only where it is announced to: every place up to
// 120 participants, none hidden past a fixed few.
TEST(discovery, CrowdedDomainOfAHundredAndTwentyIsSeenWhole)
{
  const auto options = own_domain(1);
  const size_t crowd = 120;
  std::vector<std::unique_ptr<mw::Participant>> participants;
  for (size_t i = 0; i < crowd; ++i) {
    participants.push_back(std::make_unique<mw::Participant>(options));
  }
  const auto fewest_seen = [&] {
    size_t fewest = crowd;
    for (const auto & p : participants) {
      fewest = std::min(fewest, p->discovered_participants().size());
    }
    return fewest;
  };
  EXPECT_TRUE(eventually(milliseconds(60000), [&] { return fewest_seen() >= crowd - 1; }))
    << "the participant that saw fewest saw " << fewest_seen() << " of " << crowd - 1;
}

TEST(discovery, SettlesBeforeTheSpinEndsAndKnowsTheWriterThen)
{
  const auto options = own_domain(2);
  const std::string topic = "rt/settle_" + std::to_string(getpid());
  mw::Participant host(options);
  auto writer = writer_on(host, topic);
  mw::Participant looker(options);
  EXPECT_TRUE(looker.wait_until_settled(steady_clock::now() + milliseconds(5000), nullptr));
  EXPECT_EQ(looker.endpoints_on(topic).size(), 1u);
}

TEST(discovery, StopFlagEndsTheSettlingWait)
{
  mw::Participant p(own_domain(4));
  std::atomic<bool> stop{true};
  EXPECT_FALSE(p.wait_until_settled(steady_clock::now() + milliseconds(5000), &stop));
}
