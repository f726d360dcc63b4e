// record, play, bag info and bag echo on loopback, with bags of the tool's and of the test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/msg/robot_report.hpp"
#include "core_bag/bag.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_types/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "loopback.hpp"
#include "process.hpp"
#include "samples.hpp"

namespace
{

namespace fs = std::filesystem;
namespace mw = core_middleware;
using core_types::side;
using loopback::name_of;
using loopback::serialized;

std::string bag_path(const std::string & name) { return temp_path("bag_" + name); }

size_t count_of(const std::string & text, const std::string & what)
{
  size_t seen = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++seen;
  }
  return seen;
}

// Waits, bounded, until discovery shows a reader on the DDS topic.
bool keep_waiting_for_reader(const mw::Participant & participant, const std::string & dds_topic)
{
  const auto until = steady_clock::now() + 2 * loopback::wait_limit;
  while (steady_clock::now() < until) {
    for (const auto & e : participant.endpoints_on(dds_topic)) {
      if (!e.is_writer) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string bare(const char * type)
{
  return std::string(type).substr(std::string(type).rfind('/') + 1);
}

// Two messages of every type: the defaults, then the sample.
struct recorded_type
{
  std::string topic;
  std::shared_ptr<const core_types::sided_type> sent_side;
  std::vector<std::unique_ptr<mw::message>> messages;
};

std::vector<recorded_type> every_type(side s, const std::string & prefix)
{
  std::vector<recorded_type> all;
  for (const auto & sample : samples()) {
    recorded_type r{
      prefix + "_" + bare(sample.type),
      core_types::on_side(*core_types::find_served_type(sample.type), s),
      {}};
    r.messages.push_back(std::make_unique<mw::message>(r.sent_side->middleware.storage));
    r.messages.push_back(std::make_unique<mw::message>(r.sent_side->middleware.storage));
    core_introspection::from_yaml(
      r.sent_side->fields, core_introspection::parse_values(sample.yaml), r.messages[1]->get());
    all.push_back(std::move(r));
  }
  return all;
}

// What a played bag delivers to subscriptions of one side, as YAML per topic in arrival order.
std::map<std::string, std::vector<std::string>> receive_played(
  const std::vector<recorded_type> & types, side s, const std::vector<std::string> & play_args)
{
  mw::Participant participant(loopback::options("played into"));
  std::vector<
    std::pair<std::shared_ptr<const core_types::sided_type>, std::unique_ptr<mw::Subscription>>>
    subs;
  for (const auto & t : types) {
    auto sided = core_types::on_side(*t.sent_side->served, s);
    subs.emplace_back(
      sided, std::make_unique<mw::Subscription>(
               participant, new mw::CallbacksDataType(sided->middleware),
               mw::dds_topic_name(t.topic), mw::ros_default_qos));
  }
  process player(play_args);
  std::map<std::string, std::vector<std::string>> received;
  for (size_t i = 0; i < types.size(); ++i) {
    mw::message m(subs[i].first->middleware.storage);
    for (size_t n = 0; n < types[i].messages.size(); ++n) {
      if (!subs[i].second->take(m.get(), steady_clock::now() + 3 * loopback::wait_limit, nullptr)) {
        break;
      }
      received[types[i].topic].push_back(
        core_introspection::to_yaml(subs[i].first->fields, m.get()));
    }
  }
  const auto r = player.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  return received;
}

TEST(bags, WhatPubSendsIsRecordedAndPlayedBackWithFieldsEqualAndOrderKept)
{
  const std::string bag = bag_path("all_types");
  const std::string prefix = loopback::unique_name("bagged");
  auto types = every_type(side::cpp, prefix);
  process recorder({"record", "-o", bag, "--all"});
  {
    mw::Participant participant(loopback::options("recorded from"));
    std::vector<std::unique_ptr<mw::Publication>> pubs;
    for (const auto & t : types) {
      pubs.push_back(std::make_unique<mw::Publication>(
        participant, new mw::CallbacksDataType(t.sent_side->middleware),
        mw::dds_topic_name(t.topic), mw::ros_default_qos));
    }
    for (size_t i = 0; i < types.size(); ++i) {
      ASSERT_TRUE(
        pubs[i]->wait_for_subscriptions(1, steady_clock::now() + 2 * loopback::wait_limit, nullptr))
        << types[i].topic;
    }
    for (size_t n = 0; n < 2; ++n) {
      for (size_t i = 0; i < types.size(); ++i) {
        ASSERT_TRUE(pubs[i]->publish(types[i].messages[n]->get()));
      }
    }
    for (auto & p : pubs) {
      ASSERT_TRUE(p->wait_for_acknowledgments(std::chrono::seconds(20)));
    }
  }
  // Taken by the recorder once acknowledged; one more commit interval and it is in the bag.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.signal(SIGINT);
  const auto recorded = recorder.finish();
  ASSERT_EQ(recorded.status, 0) << recorded.err;

  const auto info = run({"bag", "info", bag});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Messages:          20\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Storage id:        sqlite3\n"), std::string::npos);
  for (const auto & t : types) {
    EXPECT_NE(
      info.out.find(
        "Topic: " + t.topic + " | Type: " + t.sent_side->served->name +
        " | Count: 2 | Serialization Format: cdr\n"),
      std::string::npos)
      << info.out;
  }

  for (const side s : {side::c, side::cpp}) {
    const auto received =
      receive_played(types, s, {"play", bag, "--wait", "60", "--side", s == side::c ? "c" : "cpp"});
    for (const auto & t : types) {
      const auto it = received.find(t.topic);
      ASSERT_NE(it, received.end()) << t.topic;
      ASSERT_EQ(it->second.size(), 2u) << t.topic;
      for (size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(
          it->second[n], core_introspection::to_yaml(t.sent_side->fields, t.messages[n]->get()))
          << t.topic << " #" << n;
      }
    }
  }
  fs::remove_all(bag);
}

// The commands alone: pub into record, then play into echo.
TEST(bags, PubRecordPlayEchoFromTheCommandLine)
{
  const std::string bag = bag_path("command_line");
  const std::string topic = loopback::unique_name("commanded");
  process recorder({"record", "-o", bag, topic});
  const auto published = run(
    {"pub", topic, "ImuSafetyRule", "{int_1: 42, flag_1: true, float_1: 0.5}", "--times", "3",
     "--rate", "20", "--wait", "60"});
  ASSERT_EQ(published.status, 0) << published.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.signal(SIGTERM);
  const auto recorded = recorder.finish();
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_NE(
    recorded.err.find("core_topic: recorded 3 messages on 1 topic into " + bag), std::string::npos)
    << recorded.err;

  process echo(
    {"echo", topic, "ImuSafetyRule", "--count", "3", "--timeout", "60", "--side", "cpp"});
  const auto played = run({"play", bag, "--wait", "60"});
  const auto echoed = echo.finish();
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  const std::string one = "int_1: 42\nflag_1: true\nfloat_1: 0.5\n---\n";
  EXPECT_EQ(echoed.out, one + one + one);
  fs::remove_all(bag);
}

// A recorder beside an echo, as when recording the demo: a single sample reaches both.
TEST(bags, RecorderBesideAnEchoGetsASingleSampleToo)
{
  const std::string bag = bag_path("beside_echo");
  const std::string topic = loopback::unique_name("once");
  process recorder({"record", "-o", bag, topic});
  process echo({"echo", topic, "EventUser", "--count", "1", "--timeout", "60"});
  const auto published =
    run({"pub", topic, "EventUser", "{flag_3: true}", "--once", "--wait", "60"});
  const auto echoed = echo.finish();
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(echoed.out, "flag_1: false\nflag_2: false\nflag_3: true\nflag_4: false\n---\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.signal(SIGINT);
  const auto recorded = recorder.finish();
  EXPECT_NE(recorded.err.find("core_topic: recorded 1 message on 1 topic into "), std::string::npos)
    << recorded.err;
  fs::remove_all(bag);
}

TEST(bags, MillionFloatReportIsStoredAsItTravelled)
{
  const std::string bag = bag_path("height_map");
  const std::string topic = loopback::unique_name("height_map");
  const auto sided = core_types::on_side(*core_types::find_served_type("RobotReport"), side::cpp);
  core::msg::RobotReport report;
  report.height_map.resize(1000000);
  std::iota(report.height_map.begin(), report.height_map.end(), 0.5f);
  process recorder({"record", "-o", bag, topic});
  {
    mw::Participant participant(loopback::options("height map"));
    mw::Publication pub(
      participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(topic),
      mw::ros_default_qos);
    ASSERT_TRUE(
      pub.wait_for_subscriptions(1, steady_clock::now() + 2 * loopback::wait_limit, nullptr));
    ASSERT_TRUE(pub.publish(&report));
    ASSERT_TRUE(pub.wait_for_acknowledgments(std::chrono::seconds(20)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.signal(SIGINT);
  ASSERT_EQ(recorder.finish().status, 0);

  const core_bag::reader reader(bag);
  ASSERT_EQ(reader.summary().message_count, 1u);
  std::vector<uint8_t> stored;
  reader.for_each({}, [&](const core_bag::stored_message & m) {
    stored = m.data;
    return true;
  });
  EXPECT_EQ(stored, serialized(*sided, &report));
  fs::remove_all(bag);
}

// A bag made by the test with plain SQL in the documented layout, without metadata.yaml.
std::string own_bag(
  const std::string & name, const std::vector<std::pair<int64_t, std::vector<uint8_t>>> & messages)
{
  const std::string bag = bag_path(name);
  fs::remove_all(bag);
  fs::create_directories(bag);
  sqlite3 * db = nullptr;
  EXPECT_EQ(
    sqlite3_open((bag + "/" + fs::path(bag).filename().string() + "_0.db3").c_str(), &db),
    SQLITE_OK);
  sqlite3_exec(
    db,
    "CREATE TABLE schema(schema_version INTEGER PRIMARY KEY,ros_distro TEXT NOT NULL);"
    "INSERT INTO schema VALUES (3, 'humble');"
    "CREATE TABLE topics(id INTEGER PRIMARY KEY,name TEXT NOT NULL,type TEXT NOT NULL,"
    "serialization_format TEXT NOT NULL,offered_qos_profiles TEXT NOT NULL);"
    "CREATE TABLE messages(id INTEGER PRIMARY KEY,topic_id INTEGER NOT NULL,"
    "timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX timestamp_idx ON messages (timestamp ASC);"
    "INSERT INTO topics VALUES (1, '/own_events', 'core/msg/EventCore', 'cdr', '');"
    "INSERT INTO topics VALUES (2, '/own_logs', 'rcl_interfaces/msg/Log', 'cdr', '');",
    nullptr, nullptr, nullptr);
  sqlite3_stmt * insert = nullptr;
  sqlite3_prepare_v2(
    db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (1, ?, ?);", -1, &insert, nullptr);
  for (const auto & [timestamp, data] : messages) {
    sqlite3_bind_int64(insert, 1, timestamp);
    sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(
    db,
    "INSERT INTO messages (topic_id, timestamp, data) VALUES (2, 1700000000100000000, "
    "x'00010000');",
    nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return bag;
}

// EventCore: five booleans after the header.
const std::vector<uint8_t> flags_1_and_5 = {0, 1, 0, 0, 1, 0, 0, 0, 1};
const std::vector<uint8_t> flag_2 = {0, 1, 0, 0, 0, 1, 0, 0, 0};
const std::vector<uint8_t> truncated = {0, 1, 0, 0, 1, 1};

TEST(bags, OwnBagIsReadByInfoEchoAndPlay)
{
  const std::string bag =
    own_bag("own", {{1700000000000000000, flags_1_and_5}, {1700000000250000000, flag_2}});
  const auto info = run({"bag", "info", bag});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(
    info.out.rfind(
      "Note:              metadata.yaml is missing: the databases were read instead\n", 0),
    0u)
    << info.out;
  EXPECT_NE(info.out.find("Messages:          3\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Duration:          0.250s\n"), std::string::npos) << info.out;
  EXPECT_NE(
    info.out.find(
      "Topic: /own_events | Type: core/msg/EventCore | Count: 2 | Serialization Format: cdr\n"),
    std::string::npos);
  EXPECT_NE(info.out.find("(1700000000.000)\nEnd:               "), std::string::npos) << info.out;

  const auto echoed = run({"bag", "echo", bag, "/own_events", "--side", "cpp"});
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(
    echoed.out,
    "flag_1: true\nflag_2: false\nflag_3: false\nflag_4: false\nflag_5: true\n---\n"
    "flag_1: false\nflag_2: true\nflag_3: false\nflag_4: false\nflag_5: false\n---\n");

  mw::Participant participant(loopback::options("own bag"));
  const auto sided = core_types::on_side(*core_types::find_served_type("EventCore"), side::c);
  mw::Subscription sub(
    participant, new mw::CallbacksDataType(sided->middleware), "rt/own_events",
    mw::ros_default_qos);
  process player({"play", bag, "--topics", "/own_events", "--wait", "60"});
  mw::message m(sided->middleware.storage);
  std::vector<std::string> received;
  while (received.size() < 2 &&
         sub.take(m.get(), steady_clock::now() + 3 * loopback::wait_limit, nullptr)) {
    received.push_back(core_introspection::to_yaml(sided->fields, m.get()));
  }
  const auto played = player.finish();
  EXPECT_EQ(played.status, 0) << played.err;
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(
    received[1], "flag_1: false\nflag_2: true\nflag_3: false\nflag_4: false\nflag_5: false\n");
  fs::remove_all(bag);
}

TEST(bags, MessageThatDoesNotDecodeIsReportedWithTopicAndTimestampAndSkipped)
{
  const std::string bag = own_bag("undecodable", {{5000000001, truncated}, {5000000002, flag_2}});
  const auto echoed = run({"bag", "echo", bag, "/own_events"});
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(
    echoed.out, "flag_1: false\nflag_2: true\nflag_3: false\nflag_4: false\nflag_5: false\n---\n");
  EXPECT_NE(
    echoed.err.find("core_topic: the message on /own_events at 5.000000001 does not decode ("),
    std::string::npos)
    << echoed.err;
  fs::remove_all(bag);
}

// Killed without a chance to close the bag, the recording keeps all but its last second.
TEST(bags, RecordingKilledKeepsAllButTheLastSecond)
{
  const std::string bag = bag_path("killed");
  const std::string topic = loopback::unique_name("killed");
  const auto sided = core_types::on_side(*core_types::find_served_type("EventCore"), side::c);
  mw::message m(sided->middleware.storage);
  process recorder({"record", "-o", bag, topic});
  mw::Participant participant(loopback::options("killed"));
  mw::Publication pub(
    participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(topic),
    mw::ros_default_qos);
  ASSERT_TRUE(
    pub.wait_for_subscriptions(1, steady_clock::now() + 2 * loopback::wait_limit, nullptr));
  std::vector<steady_clock::time_point> sent;
  const auto end = steady_clock::now() + std::chrono::milliseconds(3000);
  while (steady_clock::now() < end) {
    ASSERT_TRUE(pub.publish(m.get()));
    sent.push_back(steady_clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(pub.wait_for_acknowledgments(std::chrono::seconds(10)));
  const auto killed_at = steady_clock::now();
  recorder.signal(SIGKILL);
  recorder.finish();
  // Sent more than a second (and a margin for a busy machine) before the kill: must be there.
  const auto kept_before = killed_at - std::chrono::milliseconds(1500);
  const auto must_have = static_cast<uint64_t>(
    std::count_if(sent.begin(), sent.end(), [&](auto t) { return t < kept_before; }));
  ASSERT_GT(must_have, 50u);

  const auto info = run({"bag", "info", bag});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("metadata.yaml is missing"), std::string::npos) << info.out;
  const core_bag::reader reader(bag);
  EXPECT_GE(reader.summary().message_count, must_have);
  EXPECT_LE(reader.summary().message_count, sent.size());
  fs::remove_all(bag);
}

struct echo_case
{
  std::vector<std::string> args;  // after the bag
  std::string out;
};

// Without a topic every document is headed by its topic, type and receive time; a type that is
// not served is a line per message, or its bytes with --raw.
TEST(bags, EchoHeadsDocumentsAndTellsMessagesOfTypesNotServed)
{
  const std::string bag = own_bag("echoed", {{1700000000000000000, flags_1_and_5}});
  const std::string events =
    "flag_1: true\nflag_2: false\nflag_3: false\nflag_4: false\nflag_5: true\n---\n";
  const std::vector<echo_case> table = {
    {{},
     "# /own_events core/msg/EventCore 1700000000.000000\n" + events +
       "# /own_logs rcl_interfaces/msg/Log 1700000000.100000 4 bytes\n"},
    {{"/own_logs"}, "# /own_logs rcl_interfaces/msg/Log 1700000000.100000 4 bytes\n"},
    {{"/own_logs", "--raw"}, "00 01 00 00\n---\n"},
    {{"--raw"},
     "# /own_events core/msg/EventCore 1700000000.000000\n"
     "00 01 00 00 01 00 00 00 01\n---\n"
     "# /own_logs rcl_interfaces/msg/Log 1700000000.100000\n00 01 00 00\n---\n"},
    {{"/own_events"}, events},
  };
  for (const auto & row : table) {
    std::vector<std::string> args{"bag", "echo", bag};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out) << (row.args.empty() ? "" : row.args[0]);
  }
  fs::remove_all(bag);
}

// Every file of a folder with its bytes and its modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(
  const std::string & folder)
{
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto & entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    files[entry.path().filename().string()] = {all.str(), fs::last_write_time(entry.path())};
  }
  return files;
}

// info and echo leave a killed recording as it was and still see what only its log holds;
// reindex then writes the metadata that info trusts.
TEST(bags, KilledRecordingIsInspectedWithoutChangeAndReindexed)
{
  const std::string bag = bag_path("inspected");
  const std::string topic = loopback::unique_name("inspected");
  const auto sided = core_types::on_side(*core_types::find_served_type("EventCore"), side::c);
  mw::message m(sided->middleware.storage);
  process recorder({"record", "-o", bag, topic});
  mw::Participant participant(loopback::options("inspected"));
  mw::Publication pub(
    participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(topic),
    mw::ros_default_qos);
  ASSERT_TRUE(
    pub.wait_for_subscriptions(1, steady_clock::now() + 2 * loopback::wait_limit, nullptr));
  for (int n = 0; n < 30; ++n) {
    ASSERT_TRUE(pub.publish(m.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(pub.wait_for_acknowledgments(std::chrono::seconds(10)));
  // Past a commit of everything sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  recorder.signal(SIGKILL);
  recorder.finish();
  const std::string db = bag + "/" + fs::path(bag).filename().string() + "_0.db3";
  ASSERT_TRUE(fs::exists(db + "-wal"));
  const auto before = snapshot(bag);

  const auto info = run({"bag", "info", bag});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Messages:          30\n"), std::string::npos) << info.out;
  // The size counts the log, where the messages are.
  const double size = static_cast<double>(fs::file_size(db) + fs::file_size(db + "-wal"));
  char size_line[64];
  std::snprintf(size_line, sizeof(size_line), "Bag size:          %.1f KiB\n", size / 1024);
  EXPECT_NE(info.out.find(size_line), std::string::npos) << info.out;
  const auto echoed = run({"bag", "echo", bag, topic});
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(count_of(echoed.out, "---\n"), 30u);
  EXPECT_EQ(snapshot(bag), before);

  const auto reindexed = run({"bag", "reindex", bag});
  EXPECT_EQ(reindexed.status, 0) << reindexed.err;
  const auto after = run({"bag", "info", bag});
  EXPECT_EQ(after.out.find("Note:"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("Messages:          30\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("Count: 30 |"), std::string::npos) << after.out;
  fs::remove_all(bag);
}

// A type this tool does not serve, chosen by a regex beside an excluded served topic: recorded as
// it came with its publisher's QoS, played back byte for byte under its type (ros2's spelling of
// the verbs).
TEST(bags, TopicOfATypeNotServedIsRecordedAndPlayedAsItCame)
{
  const std::string bag = bag_path("unserved");
  const std::string stem = loopback::unique_name("unserved");
  const std::string thing = stem + "_thing";
  const std::string skipped = stem + "_skip";
  const char * dds_type = "other_pkg::msg::dds_::Thing_";
  const auto events = core_types::on_side(*core_types::find_served_type("EventCore"), side::c);
  mw::Participant participant(loopback::options("unserved"));
  mw::endpoint_qos best_effort = mw::ros_default_qos;
  best_effort.reliable = false;
  mw::Publication on_thing(
    participant, new mw::SerializedDataType(dds_type), mw::dds_topic_name(thing), best_effort);
  mw::Publication on_skipped(
    participant, new mw::CallbacksDataType(events->middleware), mw::dds_topic_name(skipped),
    mw::ros_default_qos);
  process recorder({"bag", "record", "-o", bag, "-e", "^" + stem, "-x", "_skip$"});
  ASSERT_TRUE(
    on_thing.wait_for_subscriptions(1, steady_clock::now() + 2 * loopback::wait_limit, nullptr));
  // Whole words: the writer pads a sample to four bytes.
  const std::vector<std::vector<uint8_t>> sent = {
    {0, 1, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0, 0xff, 0x7f, '\'', 0}};
  for (const auto & bytes : sent) {
    mw::serialized_sample sample{bytes};
    ASSERT_TRUE(on_thing.publish(&sample));
    // Best effort on loopback: spaced so that none is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  mw::message event(events->middleware.storage);
  ASSERT_TRUE(on_skipped.publish(event.get()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recorder.signal(SIGINT);
  const auto recorded = recorder.finish();
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(on_skipped.matched_subscriptions(), 0u);

  const auto info = run({"bag", "info", bag});
  EXPECT_NE(
    info.out.find(
      "Topic: " + thing + " | Type: other_pkg/msg/Thing | Count: 3 | Serialization Format: cdr"),
    std::string::npos)
    << info.out;
  EXPECT_EQ(info.out.find(skipped), std::string::npos) << info.out;
  const core_bag::reader reader(bag);
  ASSERT_EQ(reader.summary().topics.size(), 1u);
  EXPECT_NE(
    reader.summary().topics[0].metadata.offered_qos_profiles.find("reliability: 2"),
    std::string::npos);
  const auto raw = run({"bag", "echo", bag, thing, "--raw"});
  EXPECT_EQ(
    raw.out,
    "00 01 00 00 03 00 00 00 61 62 00 00\n---\n00 01 00 00\n---\n00 01 00 00 ff 7f 27 00\n---\n");

  // Played best effort, as it was published.
  mw::Subscription heard(
    participant, new mw::SerializedDataType(dds_type), mw::dds_topic_name(stem + "_again"),
    best_effort);
  process player({"bag", "play", bag, "--remap", thing + ":=" + stem + "_again"});
  std::vector<std::vector<uint8_t>> received;
  mw::serialized_sample sample;
  while (received.size() < sent.size() &&
         heard.take(&sample, steady_clock::now() + 3 * loopback::wait_limit, nullptr)) {
    received.push_back(sample.bytes);
  }
  const auto played = player.finish();
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(received, sent);
  fs::remove_all(bag);
}

// Nobody subscribes: play is over soon after discovery settled, not after a wait on each topic.
// An echo that was there before gets every message, the first too.
TEST(bags, PlayStartsOnceDiscoverySettledAndAWaitingEchoGetsEverything)
{
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> stored;
  for (int n = 0; n < 8; ++n) {
    stored.push_back({1700000000000000000 + n * 1000000, n % 2 == 0 ? flag_2 : flags_1_and_5});
  }
  const std::string bag = own_bag("settled", stored);
  const auto began = steady_clock::now();
  const auto unheard = run({"play", bag});
  EXPECT_EQ(unheard.status, 0) << unheard.err;
  // The old wait alone was 10 s.
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(8));

  mw::Participant participant(loopback::options("settled"));
  process echo({"echo", "/own_events", "core/msg/EventCore"});
  ASSERT_TRUE(keep_waiting_for_reader(participant, "rt/own_events"));
  const auto played = run({"play", bag});
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_TRUE(echo.wait_for_output("---", 8, std::chrono::seconds(20)));
  echo.signal(SIGINT);
  const auto echoed = echo.finish();
  EXPECT_EQ(count_of(echoed.out, "---\n"), 8u) << echoed.out;
  EXPECT_EQ(echoed.out.rfind("flag_1: false\nflag_2: true\n", 0), 0u) << echoed.out;
  fs::remove_all(bag);
}

struct refusal
{
  std::vector<std::string> args;
  std::string line;
};

TEST(bags, BadInputIsRefusedWithItsLine)
{
  const std::string taken = bag_path("taken");
  fs::create_directories(taken);
  const std::string damaged = bag_path("damaged");
  fs::create_directories(damaged);
  {
    std::ofstream(damaged + "/damaged_0.db3")
      << "not a database, only some text that is long enough";
  }
  const std::string own = own_bag("refusals", {{1, flag_2}});
  const std::vector<refusal> table = {
    {{"record", "-o", bag_path("nothing")}, "core_topic: name the topics to record, or give --all"},
    {{"record", "-o", taken, "--all"},
     "core_topic: cannot record into " + taken + ": it already exists"},
    {{"record", "-o", bag_path("bad_topic"), "bad topic!"},
     "core_topic: 'bad topic!' is not a valid topic name"},
    {{"play", bag_path("absent")}, "core_topic: no bag at " + bag_path("absent")},
    {{"play", damaged}, "damaged_0.db3"},
    {{"bag", "info", damaged}, "damaged_0.db3"},
    {{"bag", "info", taken}, "it holds no .db3 database"},
    {{"play", own, "--topics", "/absent"}, "core_topic: " + own + " has no topic /absent"},
    {{"play", own, "--rate", "0"}, "core_topic: --rate must be a positive factor"},
    {{"bag", "echo", own, "/absent"}, "core_topic: " + own + " has no topic /absent"},
    {{"bag", "reindex", bag_path("absent")}, "core_topic: no bag at " + bag_path("absent")},
    // The combinations that ros2 bag record refuses.
    {{"record", "-o", bag_path("r1"), "--all", "/a"},
     "core_topic: give only one of: topics, --regex or --all"},
    {{"record", "-o", bag_path("r2"), "-e", "a", "/a"},
     "core_topic: give only one of: topics, --regex or --all"},
    {{"bag", "record", "-o", bag_path("r3"), "-a", "-e", "a"},
     "core_topic: give only one of: topics, --regex or --all"},
    {{"record", "-o", bag_path("r4"), "-x", "a", "/a"},
     "core_topic: --exclude cannot be used with a list of topics"},
    {{"record", "-o", bag_path("r5"), "-x", "a"}, "core_topic: name the topics to record"},
    {{"record", "-o", bag_path("r6"), "--regex", "(unclosed"},
     "core_topic: --regex '(unclosed' is not a regular expression"},
    {{"record", "-o", bag_path("r7"), "-a", "--exclude", "[z-a]"},
     "core_topic: --exclude '[z-a]' is not a regular expression"},
    {{"play", own, "--remap", "/own_events"},
     "core_topic: --remap takes FROM:=TO, not '/own_events'"},
    {{"play", own, "-m", "/absent:=/b"}, "core_topic: " + own + " has no topic /absent"},
    {{"bag", "play", own, "-m", "/own_events:=bad name"}, "is not a valid topic name"},
    {{"play", own, "--delay", "0"}, "core_topic: --delay must be a positive number of seconds"},
    {{"play", own, "-d", "-1"}, "core_topic: --delay must be a positive number of seconds"},
    {{"play", own, "--start-offset", "-2"},
     "core_topic: --start-offset must be a positive number of seconds"},
    {{"play", own, "--wait", "0"}, "core_topic: --wait must be a positive number of seconds"},
  };
  for (const auto & row : table) {
    const auto r = run(row.args);
    EXPECT_EQ(r.status, 2) << row.line << "\n" << r.err;
    EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(bag_path("nothing")));
  for (const char * refused : {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}) {
    EXPECT_FALSE(fs::exists(bag_path(refused))) << refused;
  }
  fs::remove_all(taken);
  fs::remove_all(damaged);
  fs::remove_all(own);
}

}  // namespace
