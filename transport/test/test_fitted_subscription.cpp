// The reader QoS that fits the publishers of a topic, and subscriptions that keep fitting it as
// publishers come, on loopback.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_transport/fitted_subscription.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"

namespace
{

namespace mw = core_middleware;
namespace tr = core_transport;
using core_types::side;
using loopback::steady_clock;
using loopback::wait_limit;

mw::discovered_endpoint publisher(bool reliable, bool transient_local)
{
  mw::discovered_endpoint e;
  e.topic = "rt/t";
  e.type = "core::msg::dds_::EventCore_";
  e.qos = {reliable, transient_local, 0};
  e.is_writer = true;
  return e;
}

struct matching_case
{
  const char * name;
  std::vector<mw::discovered_endpoint> publishers;
  bool reliable;
  bool transient_local;
};

TEST(qos_matching, IsBestEffortWhenAnyPublisherIsAndTransientLocalOnlyWhenAllAre)
{
  const std::vector<matching_case> cases = {
    {"no publisher: the ROS 2 default", {}, true, false},
    {"reliable volatile", {publisher(true, false)}, true, false},
    {"best effort", {publisher(false, false)}, false, false},
    {"transient local", {publisher(true, true)}, true, true},
    {"best effort transient local", {publisher(false, true)}, false, true},
    {"reliable beside best effort", {publisher(true, true), publisher(false, true)}, false, true},
    {"transient local beside volatile",
     {publisher(true, true), publisher(true, false)},
     true,
     false},
    {"three, one of each kind",
     {publisher(true, true), publisher(false, true), publisher(true, false)},
     false,
     false},
  };
  for (const auto & c : cases) {
    const auto qos = tr::qos_matching(c.publishers);
    EXPECT_EQ(qos.reliable, c.reliable) << c.name;
    EXPECT_EQ(qos.transient_local, c.transient_local) << c.name;
    // Discovery tells no depth: the reader keeps the ROS 2 default.
    EXPECT_EQ(qos.depth, mw::ros_default_qos.depth) << c.name;
  }
}

mw::endpoint_qos qos(bool reliable, bool transient_local)
{
  mw::endpoint_qos q = mw::ros_default_qos;
  q.reliable = reliable;
  q.transient_local = transient_local;
  return q;
}

// A reader's participant and a publishers' participant; a third one publishes another type.
class fitted : public ::testing::Test
{
protected:
  fitted()
  : reader_(loopback::options("fitted reader")),
    writers_(loopback::options("fitted writers")),
    event_core_(core_types::on_side(*core_types::find_served_type("EventCore"), side::c)),
    dds_topic_(mw::dds_topic_name(loopback::unique_name("fitted")))
  {
  }

  std::unique_ptr<mw::Publication> publish_on(mw::Participant & p, const mw::endpoint_qos & with)
  {
    return std::make_unique<mw::Publication>(
      p, new mw::CallbacksDataType(event_core_->middleware), dds_topic_, with);
  }

  // Waits until the reader's participant knows `count` publishers of the topic.
  void wait_for_publishers(size_t count)
  {
    const auto until = steady_clock::now() + wait_limit;
    while (tr::publishers_on(reader_, dds_topic_).size() < count && steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(tr::publishers_on(reader_, dds_topic_).size(), count);
  }

  std::string yaml_of(const mw::message & m) const
  {
    return core_introspection::to_yaml(event_core_->fields, m.get());
  }

  mw::Participant reader_;
  mw::Participant writers_;
  std::shared_ptr<const core_types::sided_type> event_core_;
  std::string dds_topic_;
};

TEST_F(fitted, WaitsForAPublisherThenReadsWhatATransientLocalOneSentBefore)
{
  auto latched = publish_on(writers_, qos(true, true));
  mw::message sent(event_core_->middleware.storage);
  core_introspection::from_yaml(
    event_core_->fields, core_introspection::parse_values("{flag_4: true}"), sent.get());
  ASSERT_TRUE(latched->publish(sent.get()));

  tr::fitting fit;
  fit.publisher_wait = wait_limit;
  tr::FittedSubscription sub(reader_, tr::messages_of(event_core_->middleware), dds_topic_, fit);
  EXPECT_TRUE(sub.qos().reliable);
  EXPECT_TRUE(sub.qos().transient_local);
  mw::message received(event_core_->middleware.storage);
  ASSERT_TRUE(sub.take(received.get(), steady_clock::now() + wait_limit, nullptr));
  EXPECT_EQ(yaml_of(received), yaml_of(sent));
}

TEST_F(fitted, VolatileOnlyAndTheDepthAreKeptOverWhatThePublishersOffer)
{
  auto latched = publish_on(writers_, qos(false, true));
  wait_for_publishers(1);
  tr::fitting fit;
  fit.volatile_only = true;
  fit.depth = 100;
  tr::FittedSubscription sub(
    reader_, tr::samples_of("core::msg::dds_::EventCore_"), dds_topic_, fit);
  EXPECT_FALSE(sub.qos().reliable);
  EXPECT_FALSE(sub.qos().transient_local);
  EXPECT_EQ(sub.qos().depth, 100u);
}

// A reliable reader cannot match a best-effort writer: following, it subscribes again and
// hears it; a publisher of another type is told once however long the reader waits.
TEST_F(fitted, FollowingReaderMeetsABestEffortPublisherThatAppearsLater)
{
  auto reliable = publish_on(writers_, qos(true, false));
  std::vector<std::string> other_types;
  tr::fitting fit;
  fit.publisher_wait = wait_limit;
  fit.follow = true;
  fit.follow_interval = std::chrono::milliseconds(50);
  fit.other_type = [&](const std::string & type) { other_types.push_back(type); };
  tr::FittedSubscription sub(reader_, tr::messages_of(event_core_->middleware), dds_topic_, fit);
  ASSERT_TRUE(sub.qos().reliable);

  mw::Participant others(loopback::options("fitted other type"));
  const auto event_user = core_types::on_side(*core_types::find_served_type("EventUser"), side::c);
  mw::Publication other(
    others, new mw::CallbacksDataType(event_user->middleware), dds_topic_, mw::ros_default_qos);
  mw::Participant late(loopback::options("fitted late"));
  auto best_effort = publish_on(late, qos(false, false));
  wait_for_publishers(3);

  mw::message sent(event_core_->middleware.storage);
  core_introspection::from_yaml(
    event_core_->fields, core_introspection::parse_values("{flag_2: true}"), sent.get());
  mw::message received(event_core_->middleware.storage);
  // Best effort may lose a sample while the new reader matches: send until one arrives.
  bool taken = false;
  const auto until = steady_clock::now() + wait_limit;
  while (!taken && steady_clock::now() < until) {
    ASSERT_TRUE(best_effort->publish(sent.get()));
    taken = sub.take(received.get(), steady_clock::now() + std::chrono::milliseconds(200), nullptr);
  }
  ASSERT_TRUE(taken);
  EXPECT_EQ(yaml_of(received), yaml_of(sent));
  EXPECT_FALSE(sub.qos().reliable);
  EXPECT_EQ(other_types, std::vector<std::string>{"core::msg::dds_::EventUser_"});
}

TEST_F(fitted, GivenQosIsNeverChanged)
{
  auto best_effort = publish_on(writers_, qos(false, false));
  wait_for_publishers(1);
  tr::fitting fit;
  fit.given = qos(true, true);
  fit.follow = true;
  fit.follow_interval = std::chrono::milliseconds(20);
  tr::FittedSubscription sub(reader_, tr::messages_of(event_core_->middleware), dds_topic_, fit);
  mw::message received(event_core_->middleware.storage);
  // Several rounds of following, without a sample that it could match.
  EXPECT_FALSE(
    sub.take(received.get(), steady_clock::now() + std::chrono::milliseconds(200), nullptr));
  EXPECT_FALSE(sub.refit());
  EXPECT_TRUE(sub.qos().reliable);
  EXPECT_TRUE(sub.qos().transient_local);
}

TEST_F(fitted, PublishersOnATopicAreThoseOfItsTypeWhenOneIsNamed)
{
  auto one = publish_on(writers_, mw::ros_default_qos);
  mw::Participant others(loopback::options("fitted other type"));
  const auto event_user = core_types::on_side(*core_types::find_served_type("EventUser"), side::c);
  mw::Publication other(
    others, new mw::CallbacksDataType(event_user->middleware), dds_topic_, mw::ros_default_qos);
  mw::Subscription reader(
    reader_, new mw::CallbacksDataType(event_core_->middleware), dds_topic_, mw::ros_default_qos);
  const auto found = tr::wait_for_publishers(
    reader_, dds_topic_, "core::msg::dds_::EventUser_", steady_clock::now() + wait_limit, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].type, "core::msg::dds_::EventUser_");
  wait_for_publishers(2);
  // The reader of this participant is no publisher.
  for (const auto & p : tr::publishers_on(reader_, dds_topic_)) {
    EXPECT_TRUE(p.is_writer);
  }
}

}  // namespace
