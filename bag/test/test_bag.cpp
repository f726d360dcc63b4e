// Bags written and read back, bags made with plain SQL in the documented format, and bags that
// are missing or damaged.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core_bag/bag.hpp"
#include "yaml-cpp/yaml.h"

namespace
{

namespace fs = std::filesystem;
using core_bag::bag_error;

class bags : public ::testing::Test
{
protected:
  void SetUp() override
  {
    root_ = fs::path(::testing::TempDir()) /
            ("core_bag_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string bag(const char * name) const { return (root_ / name).string(); }

  fs::path root_;
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

// Profiles of two publishers as a recorder gives them: the bag keeps the text as it is.
const std::string two_profiles =
  "- history: 3\n  depth: 0\n  reliability: 1\n  durability: 2\n"
  "  deadline:\n    sec: 9223372036\n    nsec: 854775807\n"
  "  avoid_ros_namespace_conventions: false\n"
  "- history: 3\n  depth: 0\n  reliability: 2\n  durability: 1\n"
  "  deadline:\n    sec: 9223372036\n    nsec: 854775807\n"
  "  avoid_ros_namespace_conventions: false";

struct read_message
{
  std::string topic;
  int64_t timestamp;
  std::vector<uint8_t> data;
};

std::vector<read_message> all_messages(
  const core_bag::reader & r, std::set<std::string> topics = {})
{
  std::vector<read_message> out;
  r.for_each(topics, [&](const core_bag::stored_message & m) {
    out.push_back({*m.topic, m.timestamp, m.data});
    return true;
  });
  return out;
}

TEST_F(bags, WhatIsWrittenIsReadBackInTimestampOrderWithItsSummary)
{
  const std::string path = bag("recorded");
  {
    core_bag::writer w(path);
    w.add_topic({"/a", "core/msg/EventCore", "cdr", two_profiles});
    w.add_topic({"/b", "core/msg/RobotReport", "cdr", ""});
    const auto one = bytes({0, 1, 0, 0, 1});
    const auto two = bytes({0, 1, 0, 0, 2, 2});
    w.write("/a", 2000, one.data(), one.size());
    w.write("/b", 1000, two.data(), two.size());
    w.commit();
    w.write("/a", 3500, two.data(), two.size());
  }
  EXPECT_TRUE(fs::exists(fs::path(path) / "recorded_0.db3"));
  EXPECT_FALSE(fs::exists(fs::path(path) / "recorded_0.db3-wal"));

  const core_bag::reader r(path);
  const auto & s = r.summary();
  EXPECT_EQ(s.metadata_note, "");
  EXPECT_EQ(s.message_count, 3u);
  EXPECT_EQ(s.first, 1000);
  EXPECT_EQ(s.last, 3500);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].path, "recorded_0.db3");
  EXPECT_EQ(s.files[0].size, fs::file_size(fs::path(path) / "recorded_0.db3"));
  ASSERT_EQ(s.topics.size(), 2u);
  EXPECT_EQ(s.topics[0].metadata.name, "/a");
  EXPECT_EQ(s.topics[0].metadata.type, "core/msg/EventCore");
  EXPECT_EQ(s.topics[0].message_count, 2u);
  EXPECT_EQ(s.topics[0].metadata.offered_qos_profiles, two_profiles);
  EXPECT_EQ(s.topics[1].message_count, 1u);

  const auto messages = all_messages(r);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].topic, "/b");
  EXPECT_EQ(messages[0].data, bytes({0, 1, 0, 0, 2, 2}));
  EXPECT_EQ(messages[1].timestamp, 2000);
  EXPECT_EQ(messages[2].timestamp, 3500);
  EXPECT_EQ(all_messages(r, {"/a"}).size(), 2u);
}

// The document that the bag tools read: its keys, figures and the QoS text of each topic.
TEST_F(bags, MetadataIsTheHumbleBagfileInformation)
{
  const std::string path = bag("meta");
  {
    core_bag::writer w(path);
    w.add_topic({"/a", "core/msg/EventCore", "cdr", two_profiles});
    const auto one = bytes({0, 1, 0, 0, 1});
    w.write("/a", 1700000000000000000, one.data(), one.size());
    w.write("/a", 1700000000500000000, one.data(), one.size());
  }
  const YAML::Node info = YAML::LoadFile(path + "/metadata.yaml")["rosbag2_bagfile_information"];
  EXPECT_EQ(info["version"].as<int>(), 5);
  EXPECT_EQ(info["storage_identifier"].as<std::string>(), "sqlite3");
  EXPECT_EQ(info["duration"]["nanoseconds"].as<int64_t>(), 500000000);
  EXPECT_EQ(info["starting_time"]["nanoseconds_since_epoch"].as<int64_t>(), 1700000000000000000);
  EXPECT_EQ(info["message_count"].as<int>(), 2);
  const YAML::Node topic = info["topics_with_message_count"][0];
  EXPECT_EQ(topic["message_count"].as<int>(), 2);
  EXPECT_EQ(topic["topic_metadata"]["name"].as<std::string>(), "/a");
  EXPECT_EQ(topic["topic_metadata"]["type"].as<std::string>(), "core/msg/EventCore");
  EXPECT_EQ(topic["topic_metadata"]["serialization_format"].as<std::string>(), "cdr");
  EXPECT_EQ(topic["topic_metadata"]["offered_qos_profiles"].as<std::string>(), two_profiles);
  EXPECT_EQ(info["compression_format"].as<std::string>(), "");
  EXPECT_EQ(info["relative_file_paths"][0].as<std::string>(), "meta_0.db3");
  EXPECT_EQ(info["files"][0]["path"].as<std::string>(), "meta_0.db3");
  EXPECT_EQ(info["files"][0]["message_count"].as<int>(), 2);
  EXPECT_EQ(info["files"][0]["duration"]["nanoseconds"].as<int64_t>(), 500000000);
}

// A database made with plain SQL in the documented layout, as another recorder would make it.
TEST_F(bags, DatabaseInTheDocumentedLayoutIsRead)
{
  const fs::path folder = root_ / "foreign";
  fs::create_directories(folder);
  sqlite3 * db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "foreign_0.db3").c_str(), &db), SQLITE_OK);
  const char * sql =
    "CREATE TABLE schema(schema_version INTEGER PRIMARY KEY,ros_distro TEXT NOT NULL);"
    "INSERT INTO schema VALUES (3, 'humble');"
    "CREATE TABLE topics(id INTEGER PRIMARY KEY,name TEXT NOT NULL,type TEXT NOT NULL,"
    "serialization_format TEXT NOT NULL,offered_qos_profiles TEXT NOT NULL);"
    "CREATE TABLE messages(id INTEGER PRIMARY KEY,topic_id INTEGER NOT NULL,"
    "timestamp INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX timestamp_idx ON messages (timestamp ASC);"
    "INSERT INTO topics VALUES (7, '/x', 'core/msg/EventUser', 'cdr', '');"
    "INSERT INTO messages VALUES (1, 7, 20, x'0001000001');"
    "INSERT INTO messages VALUES (2, 7, 10, x'0001000000');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const core_bag::reader r(folder.string());
  EXPECT_EQ(r.summary().metadata_note, "metadata.yaml is missing: the databases were read instead");
  EXPECT_EQ(r.summary().message_count, 2u);
  ASSERT_EQ(r.summary().topics.size(), 1u);
  EXPECT_EQ(r.summary().topics[0].message_count, 2u);
  const auto messages = all_messages(r);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].timestamp, 10);
  EXPECT_EQ(messages[1].data, bytes({0, 1, 0, 0, 1}));
}

TEST_F(bags, StaleMetadataIsNamedAndTheDatabasesCount)
{
  const std::string path = bag("stale");
  {
    core_bag::writer w(path);
    w.add_topic({"/a", "core/msg/EventCore", "cdr", ""});
  }
  {
    sqlite3 * db = nullptr;
    ASSERT_EQ(sqlite3_open((path + "/stale_0.db3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
      sqlite3_exec(
        db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (1, 5, x'00');", nullptr,
        nullptr, nullptr),
      SQLITE_OK);
    sqlite3_close(db);
  }
  const core_bag::reader r(path);
  EXPECT_EQ(
    r.summary().metadata_note,
    "metadata.yaml does not match the databases: they were read instead");
  EXPECT_EQ(r.summary().message_count, 1u);
}

// Writes three messages on two topics, the last one after a commit.
void write_three(core_bag::writer & w)
{
  w.add_topic({"/a", "core/msg/EventCore", "cdr", two_profiles});
  w.add_topic({"/b", "other_pkg/msg/Thing", "cdr", ""});
  const auto one = bytes({0, 1, 0, 0, 1});
  const auto two = bytes({0, 1, 0, 0, 2, 2});
  w.write("/a", 1700000000000000000, one.data(), one.size());
  w.write("/b", 1700000000250000000, two.data(), two.size());
  w.commit();
  w.write("/a", 1700000001000000000, two.data(), two.size());
  w.commit();
}

// A recording that dies after its commits, in a child killed before it can close the bag: the
// database in write-ahead mode, its log and index beside it, no metadata.yaml.
void write_killed(const std::string & path)
{
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    core_bag::writer w(path);
    write_three(w);
    std::raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

std::string contents(const fs::path & file)
{
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Every file of a folder with its bytes and its modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path & folder)
{
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto & entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = {
      contents(entry.path()), fs::last_write_time(entry.path())};
  }
  return files;
}

TEST_F(bags, KilledRecordingIsReadWithItsLogAndLeftAsItWas)
{
  const std::string path = bag("killed");
  write_killed(path);
  const fs::path db = fs::path(path) / "killed_0.db3";
  ASSERT_TRUE(fs::exists(db.string() + "-wal"));
  ASSERT_GT(fs::file_size(db.string() + "-wal"), 0u);
  const auto before = snapshot(path);
  {
    const core_bag::reader r(path);
    const auto & s = r.summary();
    EXPECT_EQ(s.metadata_note, "metadata.yaml is missing: the databases were read instead");
    // Committed only to the log: seen all the same.
    EXPECT_EQ(s.message_count, 3u);
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].size, fs::file_size(db) + fs::file_size(db.string() + "-wal"));
    EXPECT_EQ(all_messages(r).size(), 3u);
    EXPECT_EQ(all_messages(r, {"/b"}).size(), 1u);
    const core_bag::reader beside(path);
    EXPECT_EQ(beside.summary().message_count, 3u);
  }
  EXPECT_EQ(snapshot(path), before);
}

// Reindexing a killed recording writes what closing it would have written, and only that.
TEST_F(bags, ReindexWritesTheMetadataOfACleanStop)
{
  fs::create_directories(root_ / "clean");
  fs::create_directories(root_ / "killed");
  const std::string clean = (root_ / "clean" / "run").string();
  const std::string killed = (root_ / "killed" / "run").string();
  {
    core_bag::writer w(clean);
    write_three(w);
  }
  write_killed(killed);
  auto before = snapshot(killed);
  const auto summary = core_bag::reindex(killed);
  EXPECT_EQ(summary.message_count, 3u);
  EXPECT_EQ(summary.metadata_note, "");
  EXPECT_EQ(
    contents(fs::path(killed) / "metadata.yaml"), contents(fs::path(clean) / "metadata.yaml"));
  auto after = snapshot(killed);
  after.erase("metadata.yaml");
  EXPECT_EQ(after, before);
  EXPECT_EQ(core_bag::reader(killed).summary().metadata_note, "");
}

struct stale_metadata
{
  const char * name;
  const char * from;  // in the clean metadata.yaml
  const char * to;
  const char * note;
};

TEST_F(bags, MetadataThatTheDatabasesContradictIsNamed)
{
  // Totals that agree while a topic does not, a topic missing or one too many.
  const std::vector<stale_metadata> table = {
    {"swapped_counts", "message_count: 2", "message_count: 1",
     "metadata.yaml counts 1 message on /a, the databases hold 2: they were read instead"},
    {"renamed_topic", "name: /b", "name: /c",
     "metadata.yaml lacks the topic /b of the databases (1 message): they were read instead"},
    {"total", "message_count: 3", "message_count: 4",
     "metadata.yaml does not match the databases: they were read instead"},
  };
  for (const auto & row : table) {
    const std::string path = bag(row.name);
    {
      core_bag::writer w(path);
      write_three(w);
    }
    const fs::path metadata = fs::path(path) / "metadata.yaml";
    std::string text = contents(metadata);
    const size_t at = text.find(row.from);
    ASSERT_NE(at, std::string::npos) << row.name;
    text.replace(at, std::string(row.from).size(), row.to);
    if (std::string(row.name) == "swapped_counts") {
      // The other topic takes the difference, so that the total still agrees.
      const size_t b = text.find("message_count: 1", at + 1);
      ASSERT_NE(b, std::string::npos);
      text.replace(b, 16, "message_count: 2");
    }
    std::ofstream(metadata, std::ios::trunc) << text;
    EXPECT_EQ(core_bag::reader(path).summary().metadata_note, row.note) << row.name;
  }
}

struct refusal
{
  const char * name;
  std::function<void(const fs::path &)> make;
  const char * what;
};

TEST_F(bags, MissingOrDamagedBagsAreRefusedWithTheirReason)
{
  const std::vector<refusal> table = {
    {"absent", [](const fs::path &) {}, "no bag at "},
    {"empty", [](const fs::path & p) { fs::create_directories(p); }, "it holds no .db3 database"},
    {"file", [](const fs::path & p) { std::ofstream(p) << "x"; }, "no bag at "},
    {"garbage",
     [](const fs::path & p) {
       fs::create_directories(p);
       std::ofstream(p / "garbage_0.db3") << "this is not a database at all, not even close......";
     },
     "garbage_0.db3"},
    {"other_tables",
     [](const fs::path & p) {
       fs::create_directories(p);
       sqlite3 * db = nullptr;
       sqlite3_open((p / "other_tables_0.db3").c_str(), &db);
       sqlite3_exec(db, "CREATE TABLE t(x);", nullptr, nullptr, nullptr);
       sqlite3_close(db);
     },
     "is not a bag database"},
  };
  for (const auto & row : table) {
    const fs::path p = root_ / row.name;
    row.make(p);
    try {
      core_bag::reader r(p.string());
      ADD_FAILURE() << row.name << " was read";
    } catch (const bag_error & e) {
      EXPECT_NE(std::string(e.what()).find(row.what), std::string::npos)
        << row.name << ": " << e.what();
    }
  }
}

TEST_F(bags, RecordingIntoAnExistingFolderIsRefused)
{
  fs::create_directories(root_ / "taken");
  EXPECT_THROW(core_bag::writer(bag("taken")), bag_error);
  core_bag::writer w(bag("fresh"));
  EXPECT_THROW(w.write("/never_added", 1, nullptr, 0), bag_error);
}

}  // namespace
