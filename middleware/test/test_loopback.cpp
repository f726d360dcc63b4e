// Messages through a real Fast DDS on loopback: published and taken between the two sides, raw
// samples that a faulty or foreign peer would send, and where the participants can be reached.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cdr_test_support/stderr_capture.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "fastcdr/Cdr.h"
#include "loopback.hpp"
#include "odometry.hpp"

namespace
{

namespace mw = core_middleware;
using loopback::name_of;
using loopback::side;
using loopback::steady_clock;
using loopback::wait_limit;

struct direction
{
  side from;
  side to;
};

class carried : public loopback::participants, public ::testing::WithParamInterface<direction>
{};

TEST_P(carried, OdometryArrivesWithEveryFieldEqual)
{
  const auto [from, to] = GetParam();
  const std::string topic = mw::dds_topic_name(loopback::unique_name("odom"));
  mw::Publication pub(
    sender(from), new mw::CallbacksDataType(odometry::type(from)), topic, mw::ros_default_qos);
  mw::Subscription sub(
    receiver(to), new mw::CallbacksDataType(odometry::type(to)), topic, mw::ros_default_qos);
  loopback::wait_for_match(pub, sub);
  mw::message sent(odometry::type(from).storage);
  odometry::write(odometry::sample(), from, sent.get());
  ASSERT_TRUE(pub.publish(sent.get()));

  mw::message received(odometry::type(to).storage);
  ASSERT_TRUE(sub.take(received.get(), steady_clock::now() + wait_limit, nullptr));
  odometry::expect_equal(odometry::read(to, received.get()), odometry::sample());
  EXPECT_EQ(sub.dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
  EveryDirection, carried,
  ::testing::Values(
    direction{side::cpp, side::c}, direction{side::c, side::cpp}, direction{side::c, side::c},
    direction{side::cpp, side::cpp}),
  [](const auto & info) {
    return std::string(name_of(info.param.from)) + "_to_" + name_of(info.param.to);
  });

class handed_over : public loopback::participants, public ::testing::WithParamInterface<side>
{};

// A reader of the typed data type gives a sample's bytes as they were sent within the scope, and
// decodes again after it.
TEST_P(handed_over, SerializedTakeGivesTheBytesAsSentAndOnlyWithinItsScope)
{
  const side s = GetParam();
  const std::string topic = mw::dds_topic_name(loopback::unique_name("odom_bytes"));
  mw::Publication pub(
    sender(s), new mw::CallbacksDataType(odometry::type(s)), topic, mw::ros_default_qos);
  mw::Subscription sub(
    receiver(s), new mw::CallbacksDataType(odometry::type(s)), topic, mw::ros_default_qos);
  loopback::wait_for_match(pub, sub);
  mw::message sent(odometry::type(s).storage);
  odometry::write(odometry::sample(), s, sent.get());
  ASSERT_TRUE(pub.publish(sent.get()));
  ASSERT_TRUE(pub.publish(sent.get()));

  mw::serialized_sample bytes;
  {
    mw::serialized_take outer;
    {
      mw::serialized_take inner;
    }
    // The inner scope's end leaves the outer one in force.
    ASSERT_TRUE(sub.take(&bytes, steady_clock::now() + wait_limit, nullptr));
  }
  EXPECT_EQ(bytes.bytes, loopback::serialized(odometry::type(s), sent.get()));
  mw::message received(odometry::type(s).storage);
  ASSERT_TRUE(sub.take(received.get(), steady_clock::now() + wait_limit, nullptr));
  odometry::expect_equal(odometry::read(s, received.get()), odometry::sample());
}

INSTANTIATE_TEST_SUITE_P(
  BothSides, handed_over, ::testing::Values(side::c, side::cpp),
  [](const auto & info) { return std::string(name_of(info.param)); });

// Samples written as raw bytes under the type's DDS name to a subscription of one side.
class raw : public loopback::participants, public ::testing::WithParamInterface<side>
{
protected:
  void SetUp() override
  {
    ros_topic_ = loopback::unique_name("raw_odom");
    const std::string topic = mw::dds_topic_name(ros_topic_);
    pub_ = std::make_unique<mw::Publication>(
      raw_sender(), new mw::SerializedDataType(mw::dds_type_name(*type().callbacks)), topic,
      mw::ros_default_qos);
    sub_ = std::make_unique<mw::Subscription>(
      receiver(GetParam()), new mw::CallbacksDataType(type()), topic, mw::ros_default_qos);
    loopback::wait_for_match(*pub_, *sub_);
    good_ = std::make_unique<mw::message>(type().storage);
    odometry::write(odometry::sample(), GetParam(), good_->get());
  }

  const mw::message_type & type() const { return odometry::type(GetParam()); }

  std::string ros_topic_;
  std::unique_ptr<mw::Publication> pub_;
  std::unique_ptr<mw::Subscription> sub_;
  std::unique_ptr<mw::message> good_;
};

TEST_P(raw, CorruptSampleIsDroppedWithItsLineAndTheNextOneArrives)
{
  const auto bytes = loopback::serialized(type(), good_->get());
  // Cut inside the pose covariance.
  mw::serialized_sample truncated{std::vector<uint8_t>(bytes.begin(), bytes.begin() + 150)};
  ASSERT_LT(truncated.bytes.size(), bytes.size());
  mw::serialized_sample whole{bytes};
  ASSERT_TRUE(pub_->publish(&truncated));
  ASSERT_TRUE(pub_->publish(&whole));

  mw::message received(type().storage);
  cdr_test::stderr_capture err;
  const bool taken = sub_->take(received.get(), steady_clock::now() + wait_limit, nullptr);
  const std::string lines = err.text();
  ASSERT_TRUE(taken) << lines;
  odometry::expect_equal(odometry::read(GetParam(), received.get()), odometry::sample());
  EXPECT_EQ(sub_->dropped(), 1u);
  EXPECT_NE(lines.find("dropped a sample on " + ros_topic_ + ": "), std::string::npos) << lines;
}

TEST_P(raw, SampleThatIsNotPlainCdrIsDroppedWithItsReason)
{
  auto bytes = loopback::serialized(type(), good_->get());
  mw::serialized_sample whole{bytes};
  bytes[1] = 0x02;  // a parameter list
  mw::serialized_sample parameter_list{bytes};
  ASSERT_TRUE(pub_->publish(&parameter_list));
  ASSERT_TRUE(pub_->publish(&whole));

  mw::message received(type().storage);
  cdr_test::stderr_capture err;
  const bool taken = sub_->take(received.get(), steady_clock::now() + wait_limit, nullptr);
  const std::string lines = err.text();
  ASSERT_TRUE(taken) << lines;
  odometry::expect_equal(odometry::read(GetParam(), received.get()), odometry::sample());
  EXPECT_EQ(sub_->dropped(), 1u);
  EXPECT_NE(
    lines.find("dropped a sample on " + ros_topic_ + ": not a plain CDR sample\n"),
    std::string::npos)
    << lines;
}

TEST_P(raw, BigEndianSampleIsReadToo)
{
  mw::serialized_sample big_endian{
    loopback::serialized(type(), good_->get(), eprosima::fastcdr::Cdr::BIG_ENDIANNESS)};
  ASSERT_EQ(big_endian.bytes[1], 0);  // CDR_BE
  ASSERT_TRUE(pub_->publish(&big_endian));
  mw::message received(type().storage);
  ASSERT_TRUE(sub_->take(received.get(), steady_clock::now() + wait_limit, nullptr));
  odometry::expect_equal(odometry::read(GetParam(), received.get()), odometry::sample());
}

INSTANTIATE_TEST_SUITE_P(
  BothSides, raw, ::testing::Values(side::c, side::cpp),
  [](const auto & info) { return std::string(name_of(info.param)); });

struct qos_pair
{
  const char * name;
  mw::endpoint_qos writer;
  mw::endpoint_qos reader;
  const char * policy;  // nullptr: they match
};

using incompatible = loopback::participants;

// Each side hears of the other endpoint that its QoS rules out, with the policy named as ROS 2
// names it; endpoints that match hear nothing.
TEST_F(incompatible, EachSideIsToldThePolicyThatRulesTheOtherOut)
{
  const mw::endpoint_qos best_effort{false, false, 10};
  const mw::endpoint_qos reliable{true, false, 10};
  const mw::endpoint_qos transient_local{true, true, 10};
  const qos_pair table[] = {
    {"best effort writer, reliable reader", best_effort, reliable, "RELIABILITY"},
    {"volatile writer, transient local reader", reliable, transient_local, "DURABILITY"},
    {"reliable writer, best effort reader", reliable, best_effort, nullptr},
    {"transient local writer, volatile reader", transient_local, reliable, nullptr},
  };
  for (const auto & row : table) {
    const std::string topic = mw::dds_topic_name(loopback::unique_name("qos"));
    std::atomic<int> told{0};
    std::string told_policy;
    std::mutex told_mutex;
    mw::Publication pub(
      sender(side::c), new mw::CallbacksDataType(odometry::type(side::c)), topic, row.writer);
    pub.on_incompatible_qos([&](const mw::incompatible_qos & seen) {
      std::lock_guard<std::mutex> lock(told_mutex);
      told_policy = seen.last_policy;
      ++told;
    });
    mw::Subscription sub(
      receiver(side::c), new mw::CallbacksDataType(odometry::type(side::c)), topic, row.reader);
    const auto until = steady_clock::now() + wait_limit;
    if (row.policy == nullptr) {
      loopback::wait_for_match(pub, sub);
      EXPECT_EQ(pub.incompatible().count, 0u) << row.name;
      EXPECT_EQ(sub.incompatible().count, 0u) << row.name;
      EXPECT_EQ(told.load(), 0) << row.name;
      continue;
    }
    while ((pub.incompatible().count == 0 || sub.incompatible().count == 0) &&
           steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pub.incompatible().count, 1u) << row.name;
    EXPECT_EQ(pub.incompatible().last_policy, row.policy) << row.name;
    EXPECT_EQ(sub.incompatible().count, 1u) << row.name;
    EXPECT_EQ(sub.incompatible().last_policy, row.policy) << row.name;
    EXPECT_EQ(pub.matched_subscriptions(), 0u) << row.name;
    EXPECT_EQ(sub.matched_publications(), 0u) << row.name;
    {
      std::lock_guard<std::mutex> lock(told_mutex);
      EXPECT_EQ(told.load(), 1) << row.name;
      EXPECT_EQ(told_policy, row.policy) << row.name;
    }
    // A callback given after the fact hears at once what is known.
    std::string late;
    sub.on_incompatible_qos([&](const mw::incompatible_qos & seen) { late = seen.last_policy; });
    EXPECT_EQ(late, row.policy) << row.name;
    sub.on_incompatible_qos(nullptr);
  }
}

using staying_local = loopback::participants;

TEST_F(staying_local, EveryAnnouncedLocatorIsLoopbackAndNoneMulticast)
{
  const auto until = steady_clock::now() + wait_limit;
  // Each of the five participants announces itself to the others.
  const std::initializer_list<mw::Participant *> all = {
    &sender(side::c), &sender(side::cpp), &receiver(side::c), &receiver(side::cpp), &raw_sender()};
  for (auto * participant : all) {
    while (participant->discovered_participants().size() < 4 && steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (auto * participant : all) {
    const auto peers = participant->discovered_participants();
    ASSERT_GE(peers.size(), 4u);
    for (const auto & peer : peers) {
      EXPECT_FALSE(peer.locators.empty());
      for (const auto & locator : peer.locators) {
        EXPECT_TRUE(locator.rfind("UDPv4:[127.0.0.1]:", 0) == 0 || locator.rfind("SHM:", 0) == 0)
          << locator;
      }
      EXPECT_TRUE(peer.multicast_locators.empty());
    }
  }
}

}  // namespace
