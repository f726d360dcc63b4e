// The player on loopback: what it plays, how fast, how often, and a recording played back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_bag/bag.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_transport/player.hpp"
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

constexpr int64_t second = 1000000000;
constexpr int64_t start_time = 1700000000 * second;

struct stored_topic
{
  std::string name;
  std::string type;
  std::string serialization_format = "cdr";
};

struct stored_message
{
  std::string topic;
  int64_t timestamp;
  std::vector<uint8_t> data;
};

void write_bag(
  const std::string & folder, const std::vector<stored_topic> & topics,
  const std::vector<stored_message> & messages)
{
  core_bag::writer bag(folder);
  for (const auto & t : topics) {
    bag.add_topic({t.name, t.type, t.serialization_format, ""});
  }
  for (const auto & m : messages) {
    bag.write(m.topic, m.timestamp, m.data.data(), m.data.size());
  }
}

// Takes samples of one topic as bytes, in the test's own participant.
class listener
{
public:
  listener(mw::Participant & participant, const std::string & topic, const char * type)
  : listener(
      participant, topic,
      new mw::SerializedDataType(mw::dds_type_name(*sided(type, side::c)->middleware.callbacks)))
  {
  }
  listener(mw::Participant & participant, const std::string & topic, mw::SerializedDataType * type)
  : subscription_(participant, type, mw::dds_topic_name(topic), mw::ros_default_qos)
  {
  }

  // Waits until the player's writer is known to the reader too, so that nothing sent from now
  // on waits for a repair.
  bool matched() const
  {
    return keep_until([]() {}, [&]() { return subscription_.matched_publications() > 0; });
  }

  std::vector<uint8_t> take(steady_clock::duration limit = wait_limit)
  {
    mw::serialized_sample sample;
    if (!subscription_.take(&sample, steady_clock::now() + limit, nullptr)) {
      return {};
    }
    return sample.bytes;
  }

private:
  mw::Subscription subscription_;
};

class player : public ::testing::Test
{
protected:
  player()
  : playing_(loopback::options("player")),
    listening_(loopback::options("listener")),
    events_(sided("EventCore", side::c)),
    event_(recording::sample_of(*events_)),
    event_bytes_(serialized(*events_, event_->get()))
  {
  }

  recording::bag_folder folder_;
  mw::Participant playing_;
  mw::Participant listening_;
  std::shared_ptr<const core_types::sided_type> events_;
  std::unique_ptr<mw::message> event_;
  std::vector<uint8_t> event_bytes_;
};

TEST_F(player, PlaysTheReadableTopicsOrTheNamedOnesAndSaysWhichAreSkipped)
{
  const std::string x = loopback::unique_name("x");
  const std::string y = loopback::unique_name("y");
  write_bag(
    folder_.path(),
    {{x, "core/msg/EventCore"},
     {y, "core/msg/RobotReport"},
     {"/foreign", "other_pkg/msg/Blob"},
     {"/bare", "EventCore"},
     {"/json", "core/msg/EventCore", "json"}},
    {});
  const core_bag::reader bag(folder_.path());
  std::vector<std::string> lines;
  const tr::Player all(playing_, bag, {}, [&](const std::string & l) { lines.push_back(l); });
  // Types that are not served are played as they were stored.
  std::vector<std::string> expected{x, y, "/foreign", "/bare"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all.topics(), expected);
  EXPECT_EQ(lines, std::vector<std::string>{"skipping /json: its serialization format is json"});

  lines.clear();
  tr::player_options only_y;
  only_y.topics = {y};
  const tr::Player named(playing_, bag, only_y, [&](const std::string & l) { lines.push_back(l); });
  EXPECT_EQ(named.topics(), std::vector<std::string>{y});
  EXPECT_TRUE(lines.empty());
}

TEST_F(player, WaitsForSubscriptionsAndNamesTheTopicsThatHaveNone)
{
  const std::string heard = loopback::unique_name("heard");
  const std::string unheard = loopback::unique_name("unheard");
  write_bag(
    folder_.path(), {{heard, "core/msg/EventCore"}, {unheard, "core/msg/EventCore"}},
    {{heard, start_time, event_bytes_}});
  const core_bag::reader bag(folder_.path());
  tr::Player p(playing_, bag, {});
  listener on_heard(listening_, heard, "core/msg/EventCore");
  ASSERT_TRUE(on_heard.matched());
  // Each try waits its deadline out on the topic that nobody hears.
  EXPECT_TRUE(keep_until(
    []() {},
    [&]() {
      return p.wait_for_subscriptions(
               steady_clock::now() + std::chrono::milliseconds(50), nullptr) ==
             std::vector<std::string>{unheard};
    }));
  const std::atomic<bool> stop{true};
  EXPECT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, &stop).empty());
}

TEST_F(player, MessageThatDoesNotDecodeIsSaidWithItsTimeAndTheOthersArePlayed)
{
  const std::string topic = loopback::unique_name("undecodable");
  const std::vector<uint8_t> truncated(event_bytes_.begin(), event_bytes_.begin() + 6);
  write_bag(
    folder_.path(), {{topic, "core/msg/EventCore"}},
    {{topic, 5 * second + 1, truncated}, {topic, 5 * second + 2, event_bytes_}});
  const core_bag::reader bag(folder_.path());
  std::vector<std::string> lines;
  tr::Player p(playing_, bag, {}, [&](const std::string & l) { lines.push_back(l); });
  listener on_topic(listening_, topic, "core/msg/EventCore");
  ASSERT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
  ASSERT_TRUE(on_topic.matched());
  p.play(nullptr);
  EXPECT_EQ(on_topic.take(), event_bytes_);
  EXPECT_EQ(p.wait_for_acknowledgments(std::chrono::seconds(10)), std::nullopt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("the message on " + topic + " at 5.000000001 does not decode (", 0), 0u)
    << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 10), "); skipped");
}

struct pace
{
  double rate;
  double seconds;  // from the first message to the last
};

// Recorded half a second apart; played at twice and at half the speed. The bounds allow for a
// loaded machine but not for the recorded pace.
TEST_F(player, PlaysAtTheRecordedSpacingOverTheRate)
{
  const std::string topic = loopback::unique_name("timed");
  write_bag(
    folder_.path(), {{topic, "core/msg/EventCore"}},
    {{topic, start_time, event_bytes_},
     {topic, start_time + second / 2, event_bytes_},
     {topic, start_time + second, event_bytes_}});
  const core_bag::reader bag(folder_.path());
  for (const pace & row : {pace{2.0, 0.5}, pace{0.5, 2.0}}) {
    tr::player_options options;
    options.rate = row.rate;
    tr::Player p(playing_, bag, options);
    listener on_topic(listening_, topic, "core/msg/EventCore");
    ASSERT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
    ASSERT_TRUE(on_topic.matched());
    std::thread playing([&]() { p.play(nullptr); });
    std::vector<steady_clock::time_point> arrived;
    for (int n = 0; n < 3; ++n) {
      if (on_topic.take() == event_bytes_) {
        arrived.push_back(steady_clock::now());
      }
    }
    playing.join();
    ASSERT_EQ(arrived.size(), 3u) << "rate " << row.rate;
    const std::chrono::duration<double> whole = arrived[2] - arrived[0];
    const std::chrono::duration<double> half = arrived[1] - arrived[0];
    EXPECT_GE(whole.count(), row.seconds - 0.1) << "rate " << row.rate;
    EXPECT_LT(whole.count(), row.seconds + 0.45) << "rate " << row.rate;
    EXPECT_GE(half.count(), row.seconds / 2 - 0.1) << "rate " << row.rate;
    EXPECT_EQ(p.wait_for_acknowledgments(std::chrono::seconds(10)), std::nullopt);
  }
}

TEST_F(player, LoopPlaysAgainUntilStoppedAndTellsTheEndOfEachPass)
{
  const std::string topic = loopback::unique_name("looped");
  write_bag(
    folder_.path(), {{topic, "core/msg/EventCore"}},
    {{topic, start_time, event_bytes_}, {topic, start_time + second / 100, event_bytes_}});
  const core_bag::reader bag(folder_.path());
  tr::player_options options;
  options.loop = true;
  tr::Player p(playing_, bag, options);
  listener on_topic(listening_, topic, "core/msg/EventCore");
  ASSERT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
  ASSERT_TRUE(on_topic.matched());
  std::atomic<bool> stop{false};
  std::atomic<int> whole_passes{0};
  std::thread playing([&]() {
    p.play(&stop, [&](double done, double total) {
      EXPECT_DOUBLE_EQ(total, 0.01);
      whole_passes += done == total ? 1 : 0;
    });
  });
  int taken = 0;
  while (taken < 5 && on_topic.take() == event_bytes_) {
    ++taken;
  }
  stop = true;
  playing.join();
  EXPECT_EQ(taken, 5);
  EXPECT_GE(whole_passes.load(), 2);
}

// Recorded from either side, played through either side: the same bytes in the same order.
TEST_F(player, RecordingPlayedBackKeepsTheOrderAndTheBytes)
{
  const auto report = sided("RobotReport", side::cpp);
  const auto robot = recording::sample_of(*report);
  const std::vector<uint8_t> robot_bytes = serialized(*report, robot->get());
  const std::string a = loopback::unique_name("round_a");
  const std::string b = loopback::unique_name("round_b");
  {
    mw::Participant publishing(loopback::options("published"));
    mw::Publication on_a(
      publishing, new mw::CallbacksDataType(events_->middleware), mw::dds_topic_name(a),
      mw::ros_default_qos);
    mw::Publication on_b(
      publishing, new mw::CallbacksDataType(report->middleware), mw::dds_topic_name(b),
      mw::ros_default_qos);
    core_bag::writer bag(folder_.path());
    tr::recorder_options recorded;
    recorded.topics = {a, b};
    tr::Recorder r(listening_, bag, recorded);
    ASSERT_TRUE(keep_until(
      [&]() { r.record_once(); },
      [&]() { return on_a.matched_subscriptions() == 1 && on_b.matched_subscriptions() == 1; }));
    for (int n = 0; n < 3; ++n) {
      ASSERT_TRUE(on_a.publish(event_->get()));
      ASSERT_TRUE(on_b.publish(robot->get()));
    }
    ASSERT_TRUE(keep_until([&]() { r.record_once(); }, [&]() { return r.total() == 6; }));
  }
  const core_bag::reader bag(folder_.path());
  ASSERT_EQ(bag.summary().message_count, 6u);

  for (const side s : {side::c, side::cpp}) {
    // A participant carries a type through one side only, as a process does.
    mw::Participant playing(loopback::options("player of one side"));
    mw::Participant heard(loopback::options("played into"));
    listener on_a(heard, a, "core/msg/EventCore");
    listener on_b(heard, b, "core/msg/RobotReport");
    tr::player_options options;
    options.side = s;
    tr::Player p(playing, bag, options);
    ASSERT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
    ASSERT_TRUE(on_a.matched());
    ASSERT_TRUE(on_b.matched());
    std::vector<double> progress;
    p.play(nullptr, [&](double done, double) { progress.push_back(done); });
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(on_a.take(), event_bytes_) << "side " << (s == side::c ? "c" : "cpp") << " #" << n;
      EXPECT_EQ(on_b.take(), robot_bytes) << "side " << (s == side::c ? "c" : "cpp") << " #" << n;
    }
    EXPECT_EQ(on_a.take(std::chrono::milliseconds(100)), std::vector<uint8_t>{});
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(
      progress.back(), static_cast<double>(bag.summary().last - bag.summary().first) * 1e-9);
    EXPECT_EQ(p.wait_for_acknowledgments(std::chrono::seconds(10)), std::nullopt);
  }
}

TEST(stored_types, DdsNameOfAStoredTypeName)
{
  const std::vector<std::pair<std::string, std::string>> table = {
    {"other_pkg/msg/Thing", "other_pkg::msg::dds_::Thing_"},
    {"a/b/msg/T", "a::b::msg::dds_::T_"},
    {"core/srv/DynamicParam_Request", "core::srv::dds_::DynamicParam_Request_"},
    {"PlainDdsType", "PlainDdsType"},
  };
  for (const auto & [stored, dds] : table) {
    EXPECT_EQ(tr::dds_type_of_stored(stored), dds) << stored;
    EXPECT_EQ(tr::stored_type_name(dds), stored) << dds;
  }
}

// A type that is not served goes out byte for byte under the DDS name of its stored type.
TEST_F(player, TopicOfATypeNotServedIsPlayedAsStored)
{
  const std::string topic = loopback::unique_name("thing");
  const std::vector<uint8_t> odd = {0, 1, 0, 0, 9, 8, 7, 6, 5};
  write_bag(
    folder_.path(), {{topic, "other_pkg/msg/Thing"}},
    {{topic, start_time, odd}, {topic, start_time + 1, event_bytes_}});
  const core_bag::reader bag(folder_.path());
  tr::Player p(playing_, bag, {});
  listener on_topic(listening_, topic, new mw::SerializedDataType("other_pkg::msg::dds_::Thing_"));
  ASSERT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
  ASSERT_TRUE(on_topic.matched());
  p.play(nullptr);
  EXPECT_EQ(on_topic.take(), odd);
  EXPECT_EQ(on_topic.take(), event_bytes_);
}

struct shaped_play
{
  const char * name;
  std::chrono::milliseconds start_offset;
  std::chrono::milliseconds delay;
  bool remapped;
  size_t messages;                     // that arrive
  std::chrono::milliseconds earliest;  // from the start of play() to the first of them
};

// Stored at 0, 0.5 and 1 s: an offset leaves out what came before it and counts the spacing from
// itself, a delay waits before the pass, a remapped topic is heard under its new name only.
TEST_F(player, StartOffsetDelayAndRemapShapeWhatIsPlayed)
{
  using std::chrono::milliseconds;
  const std::string topic = loopback::unique_name("shaped");
  const std::string renamed = loopback::unique_name("renamed");
  write_bag(
    folder_.path(), {{topic, "core/msg/EventCore"}},
    {{topic, start_time, event_bytes_},
     {topic, start_time + second / 2, event_bytes_},
     {topic, start_time + second, event_bytes_}});
  const core_bag::reader bag(folder_.path());
  const std::vector<shaped_play> table = {
    {"offset", milliseconds(400), milliseconds(0), false, 2, milliseconds(100)},
    {"delay", milliseconds(0), milliseconds(600), false, 3, milliseconds(600)},
    {"remap", milliseconds(0), milliseconds(0), true, 3, milliseconds(0)},
  };
  for (const auto & row : table) {
    tr::player_options options;
    options.start_offset = row.start_offset;
    options.delay = row.delay;
    if (row.remapped) {
      options.remap[topic] = renamed;
    }
    mw::Participant playing(loopback::options("shaped player"));
    tr::Player p(playing, bag, options);
    EXPECT_EQ(p.topics(), std::vector<std::string>{row.remapped ? renamed : topic}) << row.name;
    listener on_topic(listening_, topic, "core/msg/EventCore");
    listener on_renamed(listening_, renamed, "core/msg/EventCore");
    ASSERT_TRUE(p.wait_for_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
    auto & heard = row.remapped ? on_renamed : on_topic;
    ASSERT_TRUE(heard.matched()) << row.name;
    const auto started = steady_clock::now();
    std::thread playing_thread([&]() { p.play(nullptr); });
    std::vector<steady_clock::time_point> arrived;
    while (arrived.size() < 4 && heard.take(milliseconds(1500)) == event_bytes_) {
      arrived.push_back(steady_clock::now());
    }
    playing_thread.join();
    ASSERT_EQ(arrived.size(), row.messages) << row.name;
    EXPECT_GE(arrived[0] - started, row.earliest - milliseconds(20)) << row.name;
    if (row.remapped) {
      EXPECT_EQ(on_topic.take(milliseconds(100)), std::vector<uint8_t>{});
    }
  }
}

// Nobody subscribes: the wait ends once discovery has settled. A reliable subscription that was
// there before gets every message from the first, though play starts without delay.
TEST_F(player, KnownSubscriptionsAreMatchedBeforePlayAndNoneAreWaitedFor)
{
  const std::string topic = loopback::unique_name("known");
  // As many as the listener's history holds, sent at once.
  std::vector<stored_message> messages;
  for (int n = 0; n < 10; ++n) {
    messages.push_back({topic, start_time + n, event_bytes_});
  }
  write_bag(folder_.path(), {{topic, "core/msg/EventCore"}}, messages);
  const core_bag::reader bag(folder_.path());
  {
    mw::Participant playing(loopback::options("unheard player"));
    tr::Player p(playing, bag, {});
    const auto began = steady_clock::now();
    EXPECT_TRUE(p.wait_for_known_subscriptions(began + std::chrono::seconds(30), nullptr).empty());
    // Far from the deadline: the wait did not last until it.
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(10));
  }
  listener early(listening_, topic, "core/msg/EventCore");
  mw::Participant playing(loopback::options("heard player"));
  tr::Player p(playing, bag, {});
  EXPECT_TRUE(p.wait_for_known_subscriptions(steady_clock::now() + wait_limit, nullptr).empty());
  p.play(nullptr);
  for (int n = 0; n < 10; ++n) {
    ASSERT_EQ(early.take(), event_bytes_) << n;
  }
  EXPECT_EQ(p.wait_for_acknowledgments(std::chrono::seconds(10)), std::nullopt);
}

}  // namespace
