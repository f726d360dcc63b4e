// The recorder on loopback: which topics it records, what it writes, when it commits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_bag/bag.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_transport/fitted_subscription.hpp"
#include "core_transport/qos_profiles.hpp"
#include "core_transport/recorder.hpp"
#include "loopback.hpp"
#include "recording.hpp"

namespace
{

namespace mw = core_middleware;
namespace tr = core_transport;
using core_types::side;
using loopback::serialized;
using loopback::steady_clock;
using loopback::wait_limit;
using recording::keep_until;
using recording::sided;

struct stored
{
  std::string topic;
  int64_t timestamp;
  std::vector<uint8_t> data;
};

std::vector<stored> stored_messages(const core_bag::reader & bag)
{
  std::vector<stored> all;
  bag.for_each({}, [&](const core_bag::stored_message & m) {
    all.push_back({*m.topic, m.timestamp, m.data});
    return true;
  });
  return all;
}

class recorder : public ::testing::Test
{
protected:
  recorder()
  : recording_side_(loopback::options("recorder")), publishing_(loopback::options("recorded"))
  {
  }

  std::unique_ptr<mw::Publication> publication(
    const core_types::sided_type & type, const std::string & ros_topic,
    const mw::endpoint_qos & qos = mw::ros_default_qos)
  {
    return std::make_unique<mw::Publication>(
      publishing_, new mw::CallbacksDataType(type.middleware), mw::dds_topic_name(ros_topic), qos);
  }

  recording::bag_folder folder_;
  mw::Participant recording_side_;
  mw::Participant publishing_;
};

TEST_F(recorder, RecordsTheNamedTopicsAsTheyTravelledInTheOrderTheyArrived)
{
  const auto events = sided("EventCore", side::c);
  const auto report = sided("RobotReport", side::cpp);
  const std::string a = loopback::unique_name("recorded_a");
  const std::string b = loopback::unique_name("recorded_b");
  const std::string unnamed = loopback::unique_name("not_named");
  mw::endpoint_qos best_effort = mw::ros_default_qos;
  best_effort.reliable = false;
  auto on_a = publication(*events, a);
  auto on_b = publication(*report, b);
  auto on_unnamed = publication(*events, unnamed);
  // A second publisher of b, best effort: the reader matches both, the bag says so.
  auto also_on_b = publication(*report, b, best_effort);

  // The recorder fits each topic's reader to the publishers it knows when it first sees them.
  ASSERT_TRUE(keep_until(
    []() {},
    [&]() {
      return tr::publishers_on(recording_side_, mw::dds_topic_name(a)).size() == 1 &&
             tr::publishers_on(recording_side_, mw::dds_topic_name(b)).size() == 2;
    }));
  std::vector<std::pair<std::string, std::string>> recording;
  core_bag::writer bag(folder_.path());
  tr::recorder_events told;
  told.recording = [&](const std::string & topic, const std::string & type) {
    recording.emplace_back(topic, type);
  };
  tr::recorder_options options;
  options.topics = {a, b};
  tr::Recorder r(recording_side_, bag, options, told);
  ASSERT_TRUE(keep_until(
    [&]() { r.record_once(); },
    [&]() {
      return on_a->matched_subscriptions() == 1 && on_b->matched_subscriptions() == 1 &&
             also_on_b->matched_subscriptions() == 1;
    }));

  const auto event = recording::sample_of(*events);
  const auto robot = recording::sample_of(*report);
  std::vector<stored> sent;
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(on_a->publish(event->get()));
    sent.push_back({a, 0, serialized(*events, event->get())});
    if (n < 2) {
      ASSERT_TRUE(on_b->publish(robot->get()));
      sent.push_back({b, 0, serialized(*report, robot->get())});
    }
    // One at a time, so that the order of arrival is the order of sending.
    ASSERT_TRUE(keep_until([&]() { r.record_once(); }, [&]() { return r.total() == sent.size(); }));
  }
  ASSERT_TRUE(on_unnamed->publish(event->get()));
  keep_until([&]() { r.record_once(); }, []() { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(on_unnamed->matched_subscriptions(), 0u);
  EXPECT_EQ(r.total(), 5u);
  const auto counts = r.counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].topic, a);
  EXPECT_EQ(counts[0].messages, 3u);
  EXPECT_EQ(counts[0].bytes, 3 * sent[0].data.size());
  EXPECT_EQ(counts[1].topic, b);
  EXPECT_EQ(counts[1].messages, 2u);
  EXPECT_EQ(counts[1].bytes, 2 * sent[1].data.size());
  EXPECT_TRUE(r.not_found().empty());
  EXPECT_EQ(
    recording, (std::vector<std::pair<std::string, std::string>>{
                 {a, "core/msg/EventCore"}, {b, "core/msg/RobotReport"}}));
  bag.close();

  const core_bag::reader read(folder_.path());
  ASSERT_EQ(read.summary().topics.size(), 2u);
  for (const auto & t : read.summary().topics) {
    EXPECT_EQ(t.metadata.serialization_format, "cdr");
    const auto offered = tr::read_offered_qos_profiles(t.metadata.offered_qos_profiles);
    if (t.metadata.name == a) {
      EXPECT_EQ(t.metadata.type, "core/msg/EventCore");
      ASSERT_EQ(offered.size(), 1u);
      EXPECT_TRUE(offered[0].reliable);
    } else {
      EXPECT_EQ(t.metadata.name, b);
      EXPECT_EQ(t.metadata.type, "core/msg/RobotReport");
      ASSERT_EQ(offered.size(), 2u);
      EXPECT_NE(offered[0].reliable, offered[1].reliable);
    }
  }
  const auto messages = stored_messages(read);
  ASSERT_EQ(messages.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(messages[i].topic, sent[i].topic) << i;
    EXPECT_EQ(messages[i].data, sent[i].data) << i;
    if (i > 0) {
      EXPECT_GT(messages[i].timestamp, messages[i - 1].timestamp) << i;
    }
  }
  // Stamped with the wall clock of reception.
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  EXPECT_GT(messages.front().timestamp, now - 600 * int64_t{1000000000});
  EXPECT_LE(messages.back().timestamp, now);
}

// A topic named with its type has its reader before any publisher is known: a publisher that
// starts later and publishes as soon as it is matched loses nothing.
TEST_F(recorder, TopicWithItsTypeIsSubscribedAtOnceAndKeepsTheFirstMessage)
{
  const auto events = sided("EventCore", side::c);
  const std::string topic = loopback::unique_name("typed");
  core_bag::writer bag(folder_.path());
  tr::recorder_options options;
  options.typed[topic] = "core/msg/EventCore";
  tr::Recorder r(recording_side_, bag, options);
  auto publisher = publication(*events, topic);
  // Matched without a single round of the recorder.
  ASSERT_TRUE(publisher->wait_for_subscriptions(1, steady_clock::now() + wait_limit, nullptr));
  const auto event = recording::sample_of(*events);
  ASSERT_TRUE(publisher->publish(event->get()));
  ASSERT_TRUE(keep_until([&]() { r.record_once(); }, [&]() { return r.total() == 1; }));
  bag.close();
  const auto messages = stored_messages(core_bag::reader(folder_.path()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, serialized(*events, event->get()));
  EXPECT_THROW(
    [&]() {
      tr::recorder_options unserved;
      unserved.typed[topic] = "x/msg/Y";
      tr::Recorder refused(recording_side_, bag, unserved);
    }(),
    std::invalid_argument);
}

// A recorder subscribes once it has seen a publisher; a transient local publisher hands it what
// it published before.
TEST_F(recorder, LateRecorderGetsWhatATransientLocalPublisherKept)
{
  const auto events = sided("EventCore", side::cpp);
  const std::string topic = loopback::unique_name("kept");
  mw::endpoint_qos kept = mw::ros_default_qos;
  kept.transient_local = true;
  auto publisher = publication(*events, topic, kept);
  const auto event = recording::sample_of(*events);
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(publisher->publish(event->get()));
  }
  core_bag::writer bag(folder_.path());
  tr::recorder_options options;
  options.topics = {topic};
  tr::Recorder r(recording_side_, bag, options);
  ASSERT_TRUE(keep_until([&]() { r.record_once(); }, [&]() { return r.total() == 3; }));
}

// A reader of the bag beside the recording sees what was taken once the commit came.
TEST_F(recorder, CommitsAboutEverySecondWhatItTook)
{
  const auto events = sided("EventCore", side::c);
  const std::string topic = loopback::unique_name("committed");
  auto pub = publication(*events, topic);
  core_bag::writer bag(folder_.path());
  std::vector<steady_clock::time_point> commits;
  std::vector<std::vector<tr::recorded_count>> counted;
  tr::recorder_events told;
  told.committed = [&](const std::vector<tr::recorded_count> & counts) {
    commits.push_back(steady_clock::now());
    counted.push_back(counts);
  };
  const auto started = steady_clock::now();
  tr::recorder_options options;
  options.topics = {topic};
  tr::Recorder r(recording_side_, bag, options, told);
  ASSERT_TRUE(
    keep_until([&]() { r.record_once(); }, [&]() { return pub->matched_subscriptions() == 1; }));
  const auto message = recording::sample_of(*events);
  ASSERT_TRUE(pub->publish(message->get()));
  ASSERT_TRUE(keep_until([&]() { r.record_once(); }, [&]() { return r.total() == 1; }));
  const size_t commits_before = commits.size();
  ASSERT_TRUE(keep_until(
    [&]() { r.record_once(); }, [&]() { return commits.size() > commits_before; },
    5 * tr::commit_interval));
  // Never sooner than the interval after the recording began.
  EXPECT_GE(commits.front() - started, tr::commit_interval - std::chrono::milliseconds(50));
  ASSERT_EQ(counted.back().size(), 1u);
  EXPECT_EQ(counted.back()[0].messages, 1u);

  const core_bag::reader beside(folder_.path());
  const auto messages = stored_messages(beside);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, serialized(*events, message->get()));
}

// A type that no served type reads is stored as it came, under its ROS type name and with its
// publisher's QoS; a named topic without publisher is named.
TEST_F(recorder, TopicOfATypeNotServedIsStoredAsItCameAndOneWithoutPublisherIsNamed)
{
  const std::string foreign = loopback::unique_name("foreign");
  const std::string nobody = loopback::unique_name("nobody");
  mw::endpoint_qos kept = mw::ros_default_qos;
  kept.reliable = false;
  mw::Publication thing(
    publishing_, new mw::SerializedDataType("other_pkg::msg::dds_::Thing_"),
    mw::dds_topic_name(foreign), kept);
  core_bag::writer bag(folder_.path());
  std::vector<std::pair<std::string, std::string>> recording;
  tr::recorder_events told;
  told.recording = [&](const std::string & topic, const std::string & type) {
    recording.emplace_back(topic, type);
  };
  tr::recorder_options options;
  options.topics = {foreign, nobody};
  tr::Recorder r(recording_side_, bag, options, told);
  ASSERT_TRUE(
    keep_until([&]() { r.record_once(); }, [&]() { return thing.matched_subscriptions() == 1; }));
  const std::vector<std::vector<uint8_t>> sent = {{0, 1, 0, 0, 1, 2, 3}, {0, 1, 0, 0}};
  for (const auto & bytes : sent) {
    mw::serialized_sample sample{bytes};
    ASSERT_TRUE(thing.publish(&sample));
  }
  ASSERT_TRUE(keep_until([&]() { r.record_once(); }, [&]() { return r.total() == 2; }));
  EXPECT_EQ(
    recording,
    (std::vector<std::pair<std::string, std::string>>{{foreign, "other_pkg/msg/Thing"}}));
  EXPECT_EQ(r.not_found(), std::vector<std::string>{nobody});
  bag.close();
  const core_bag::reader read(folder_.path());
  ASSERT_EQ(read.summary().topics.size(), 1u);
  EXPECT_EQ(read.summary().topics[0].metadata.type, "other_pkg/msg/Thing");
  const auto offered =
    tr::read_offered_qos_profiles(read.summary().topics[0].metadata.offered_qos_profiles);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_FALSE(offered[0].reliable);
  const auto messages = stored_messages(read);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].data, sent[0]);
  EXPECT_EQ(messages[1].data, sent[1]);
}

// Publishers of two types on one topic: the first type found is recorded, the other is named.
TEST_F(recorder, TopicOfTwoTypesIsRecordedAsOneAndTheOtherIsSaid)
{
  const std::string topic = loopback::unique_name("two_types");
  mw::Participant other_side(loopback::options("other type"));
  mw::Publication thing(
    publishing_, new mw::SerializedDataType("other_pkg::msg::dds_::Thing_"),
    mw::dds_topic_name(topic), mw::ros_default_qos);
  mw::Publication other(
    other_side, new mw::SerializedDataType("other_pkg::msg::dds_::Other_"),
    mw::dds_topic_name(topic), mw::ros_default_qos);
  ASSERT_TRUE(keep_until(
    []() {},
    [&]() { return tr::publishers_on(recording_side_, mw::dds_topic_name(topic)).size() == 2; }));
  core_bag::writer bag(folder_.path());
  std::vector<std::string> said;
  tr::recorder_events told;
  told.refused = [&](const std::string & line) { said.push_back(line); };
  tr::recorder_options options;
  options.topics = {topic};
  tr::Recorder r(recording_side_, bag, options, told);
  ASSERT_TRUE(keep_until(
    [&]() { r.record_once(); },
    [&]() {
      return !said.empty() && thing.matched_subscriptions() + other.matched_subscriptions() == 1;
    }));
  // Said once, not at every look at discovery.
  keep_until([&]() { r.record_once(); }, []() { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(said.size(), 1u);
  const bool thing_first = thing.matched_subscriptions() == 1;
  EXPECT_EQ(other.matched_subscriptions(), thing_first ? 0u : 1u);
  EXPECT_EQ(
    said[0], "recording " + topic + " as other_pkg/msg/" + (thing_first ? "Thing" : "Other") +
               ": its publishers of other_pkg/msg/" + (thing_first ? "Other" : "Thing") +
               " are not heard");
}

TEST_F(recorder, AllRecordsEveryRosTopicOfAnyTypeAndNothingOutsideRos)
{
  const auto events = sided("EventUser", side::cpp);
  const std::string served = loopback::unique_name("served");
  const std::string foreign = loopback::unique_name("foreign");
  auto on_served = publication(*events, served);
  mw::Publication blob(
    publishing_, new mw::SerializedDataType("other_pkg::msg::dds_::Blob_"),
    mw::dds_topic_name(foreign), mw::ros_default_qos);
  // A DDS topic outside the ROS namespace, of a served type.
  const std::string plain = "plain" + loopback::unique_name("dds");
  mw::Publication not_ros(
    publishing_, new mw::CallbacksDataType(events->middleware), plain, mw::ros_default_qos);
  core_bag::writer bag(folder_.path());
  tr::recorder_options options;
  options.all = true;
  tr::Recorder r(recording_side_, bag, options);
  ASSERT_TRUE(keep_until(
    [&]() { r.record_once(); },
    [&]() {
      return on_served->matched_subscriptions() == 1 && blob.matched_subscriptions() == 1;
    }));
  keep_until([&]() { r.record_once(); }, []() { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(not_ros.matched_subscriptions(), 0u);
  std::set<std::string> recorded;
  for (const auto & c : r.counts()) {
    recorded.insert(c.topic);
  }
  EXPECT_EQ(recorded.count(served), 1u);
  EXPECT_EQ(recorded.count(foreign), 1u);
}

struct selection
{
  const char * name;
  std::vector<std::string> topics;  // of the four below: "a_cam", "a_imu", "b_cam", "b_imu"
  bool all;
  const char * regex;    // empty: none
  const char * exclude;  // empty: none
  std::set<std::string> recorded;
};

// Which of four published topics are recorded, by name, --all, a regex and an exclusion.
TEST_F(recorder, TopicsAreChosenByNameAllRegexAndExclusion)
{
  const auto events = sided("EventCore", side::c);
  const std::string stem = loopback::unique_name("sel");
  std::map<std::string, std::unique_ptr<mw::Publication>> published;
  for (const char * leaf : {"a_cam", "a_imu", "b_cam", "b_imu"}) {
    published[leaf] = publication(*events, stem + "/" + leaf);
  }
  ASSERT_TRUE(keep_until(
    []() {},
    [&]() {
      size_t known = 0;
      for (const auto & e : recording_side_.discovered_endpoints()) {
        known += e.is_writer && e.topic.rfind(mw::dds_topic_name(stem) + "/", 0) == 0 ? 1 : 0;
      }
      return known == 4;
    }));
  const std::vector<selection> table = {
    {"named", {"a_cam", "b_imu"}, false, "", "", {"a_cam", "b_imu"}},
    {"regex", {}, false, "cam$", "", {"a_cam", "b_cam"}},
    {"regex_anywhere", {}, false, "/b_", "", {"b_cam", "b_imu"}},
    {"all_but", {}, true, "", "imu", {"a_cam", "b_cam"}},
    {"regex_but", {}, false, "_cam|_imu", "^.*/a_", {"b_cam", "b_imu"}},
  };
  for (const auto & row : table) {
    recording::bag_folder folder;
    const std::string path = folder.path() + "_" + row.name;
    std::filesystem::remove_all(path);
    core_bag::writer bag(path);
    tr::recorder_options options;
    for (const auto & t : row.topics) {
      options.topics.insert(stem + "/" + t);
    }
    options.all = row.all;
    if (*row.regex != 0) {
      options.regex.emplace(row.regex);
    }
    if (*row.exclude != 0) {
      options.exclude.emplace(row.exclude);
    }
    tr::Recorder r(recording_side_, bag, options);
    // Discovery already knows every publisher: a few rounds show the whole choice.
    keep_until([&]() { r.record_once(); }, []() { return false; }, std::chrono::milliseconds(300));
    std::set<std::string> recorded;
    for (const auto & c : r.counts()) {
      if (c.topic.rfind(stem + "/", 0) == 0) {
        recorded.insert(c.topic.substr(stem.size() + 1));
      }
    }
    EXPECT_EQ(recorded, row.recorded) << row.name;
    bag.close();
    std::filesystem::remove_all(path);
  }
}

}  // namespace
