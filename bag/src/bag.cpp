#include "core_bag/bag.hpp"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "yaml-cpp/yaml.h"

namespace core_bag
{

namespace
{

namespace fs = std::filesystem;

constexpr const char * metadata_file = "metadata.yaml";
// The schema version and distribution that Humble's sqlite3 storage writes.
constexpr int schema_version = 3;
constexpr const char * ros_distro = "humble";

const char * const create_tables[] = {
  "CREATE TABLE schema(schema_version INTEGER PRIMARY KEY,ros_distro TEXT NOT NULL);",
  "CREATE TABLE topics(id INTEGER PRIMARY KEY,name TEXT NOT NULL,type TEXT NOT NULL,"
  "serialization_format TEXT NOT NULL,offered_qos_profiles TEXT NOT NULL);",
  "CREATE TABLE messages(id INTEGER PRIMARY KEY,topic_id INTEGER NOT NULL,"
  "timestamp INTEGER NOT NULL, data BLOB NOT NULL);",
  "CREATE INDEX timestamp_idx ON messages (timestamp ASC);",
};

[[noreturn]] void fail(sqlite3 * db, const std::string & what)
{
  throw bag_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

void exec(sqlite3 * db, const char * sql, const std::string & what)
{
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(db, what);
  }
}

// A prepared statement, finalized on scope exit.
class statement
{
public:
  statement(sqlite3 * db, const char * sql, const std::string & what) : db_(db)
  {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
      fail(db, what);
    }
  }
  ~statement() { sqlite3_finalize(s_); }
  statement(const statement &) = delete;
  statement & operator=(const statement &) = delete;
  sqlite3_stmt * get() { return s_; }
  // SQLITE_ROW while there are rows; throws on an error.
  bool step(const std::string & what)
  {
    const int rc = sqlite3_step(s_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      fail(db_, what);
    }
    return rc == SQLITE_ROW;
  }
  std::string text(int column)
  {
    const auto * t = sqlite3_column_text(s_, column);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(t));
  }

private:
  sqlite3 * db_;
  sqlite3_stmt * s_ = nullptr;
};

// "<folder>_<n>.db3" sorts by n.
int file_number(const std::string & name)
{
  const size_t underscore = name.rfind('_');
  const size_t dot = name.rfind(".db3");
  if (underscore == std::string::npos || dot == std::string::npos || dot <= underscore + 1) {
    return std::numeric_limits<int>::max();
  }
  try {
    return std::stoi(name.substr(underscore + 1, dot - underscore - 1));
  } catch (const std::exception &) {
    return std::numeric_limits<int>::max();
  }
}

// Whether the database is in write-ahead mode (its header's read and write versions are 2), or
// has such a log beside it.
std::string messages_text(uint64_t count)
{
  return std::to_string(count) + (count == 1 ? " message" : " messages");
}

bool write_ahead(const fs::path & db)
{
  std::error_code error;
  if (fs::exists(db.string() + "-wal", error)) {
    return true;
  }
  std::ifstream in(db, std::ios::binary);
  char header[20] = {};
  in.read(header, sizeof(header));
  return in.gcount() == sizeof(header) && header[18] == 2 && header[19] == 2;
}

}  // namespace

void database_closer::operator()(sqlite3 * db) const { sqlite3_close(db); }
void statement_finalizer::operator()(sqlite3_stmt * s) const { sqlite3_finalize(s); }

writer::writer(const std::string & folder) : folder_(folder)
{
  const fs::path path(folder);
  std::error_code error;
  if (fs::exists(path, error)) {
    throw bag_error("cannot record into " + folder + ": it already exists");
  }
  if (!fs::create_directories(path, error)) {
    throw bag_error("cannot create " + folder + ": " + error.message());
  }
  file_name_ = fs::absolute(path).lexically_normal().filename().string();
  if (file_name_.empty()) {
    file_name_ = fs::absolute(path).lexically_normal().parent_path().filename().string();
  }
  file_name_ += "_0.db3";
  const std::string db_path = (path / file_name_).string();
  sqlite3 * opened = nullptr;
  const int rc =
    sqlite3_open_v2(db_path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db_.reset(opened);
  if (rc != SQLITE_OK) {
    throw bag_error("cannot create " + db_path);
  }
  sqlite3 * db = db_.get();
  // Each commit reaches the disk: a recording that is killed keeps what was committed.
  exec(db, "PRAGMA journal_mode=WAL;", "cannot set up " + db_path);
  exec(db, "PRAGMA synchronous=FULL;", "cannot set up " + db_path);
  for (const char * sql : create_tables) {
    exec(db, sql, "cannot create the tables of " + db_path);
  }
  statement version(
    db, "INSERT INTO schema (schema_version, ros_distro) VALUES (?, ?);",
    "cannot write the schema");
  sqlite3_bind_int(version.get(), 1, schema_version);
  sqlite3_bind_text(version.get(), 2, ros_distro, -1, SQLITE_STATIC);
  version.step("cannot write the schema");
  sqlite3_stmt * insert = nullptr;
  const int prepared = sqlite3_prepare_v2(
    db, "INSERT INTO messages (topic_id, timestamp, data) VALUES (?, ?, ?);", -1, &insert, nullptr);
  insert_message_.reset(insert);
  if (prepared != SQLITE_OK) {
    fail(db, "cannot prepare the message insert");
  }
}

writer::~writer()
{
  try {
    close();
  } catch (const bag_error &) {
    // Nothing more can be saved; what was committed stays.
  }
}

void writer::add_topic(const topic_metadata & topic)
{
  if (has_topic(topic.name)) {
    return;
  }
  statement insert(
    db_.get(),
    "INSERT INTO topics (name, type, serialization_format, offered_qos_profiles) "
    "VALUES (?, ?, ?, ?);",
    "cannot add topic " + topic.name);
  sqlite3_bind_text(insert.get(), 1, topic.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 2, topic.type.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 3, topic.serialization_format.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 4, topic.offered_qos_profiles.c_str(), -1, SQLITE_TRANSIENT);
  insert.step("cannot add topic " + topic.name);
  topics_.push_back(topic_entry{topic, sqlite3_last_insert_rowid(db_.get()), 0});
}

bool writer::has_topic(const std::string & name) const
{
  return std::any_of(
    topics_.begin(), topics_.end(), [&](const topic_entry & t) { return t.metadata.name == name; });
}

void writer::write(const std::string & topic, int64_t timestamp, const uint8_t * data, size_t size)
{
  auto entry = std::find_if(topics_.begin(), topics_.end(), [&](const topic_entry & t) {
    return t.metadata.name == topic;
  });
  if (entry == topics_.end()) {
    throw bag_error("topic " + topic + " was not added to the bag");
  }
  if (!in_transaction_) {
    exec(db_.get(), "BEGIN TRANSACTION;", "cannot write to the bag");
    in_transaction_ = true;
  }
  sqlite3_reset(insert_message_.get());
  sqlite3_bind_int64(insert_message_.get(), 1, entry->id);
  sqlite3_bind_int64(insert_message_.get(), 2, timestamp);
  sqlite3_bind_blob64(insert_message_.get(), 3, data, size, SQLITE_STATIC);
  if (sqlite3_step(insert_message_.get()) != SQLITE_DONE) {
    fail(db_.get(), "cannot write a message of " + topic);
  }
  sqlite3_clear_bindings(insert_message_.get());
  ++entry->count;
  first_ = count_ == 0 ? timestamp : std::min(first_, timestamp);
  last_ = count_ == 0 ? timestamp : std::max(last_, timestamp);
  ++count_;
}

void writer::commit()
{
  if (in_transaction_) {
    in_transaction_ = false;
    exec(db_.get(), "COMMIT;", "cannot commit the bag");
  }
}

void writer::close()
{
  if (closed_) {
    return;
  }
  closed_ = true;
  commit();
  // One file again, as the bag tools expect it.
  exec(db_.get(), "PRAGMA wal_checkpoint(TRUNCATE);", "cannot close the bag");
  exec(db_.get(), "PRAGMA journal_mode=DELETE;", "cannot close the bag");

  bag_summary summary;
  file_summary file;
  file.path = file_name_;
  std::error_code error;
  file.size = fs::file_size(fs::path(folder_) / file_name_, error);
  file.message_count = count_;
  file.first = first_;
  file.last = last_;
  summary.files.push_back(file);
  for (const auto & t : topics_) {
    summary.topics.push_back(topic_summary{t.metadata, t.count});
  }
  summary.message_count = count_;
  summary.first = first_;
  summary.last = last_;
  write_metadata(folder_, summary);
}

void write_metadata(const std::string & folder, const bag_summary & summary)
{
  const fs::path path = fs::path(folder) / metadata_file;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << metadata_yaml(summary);
  if (!out.flush()) {
    throw bag_error("cannot write " + path.string());
  }
}

bag_summary reindex(const std::string & folder)
{
  bag_summary summary = reader(folder).summary();
  summary.metadata_note.clear();
  write_metadata(folder, summary);
  return summary;
}

std::string metadata_yaml(const bag_summary & summary)
{
  YAML::Emitter out;
  const auto time_node = [&](const char * key, const char * unit, int64_t value) {
    out << YAML::Key << key << YAML::Value << YAML::BeginMap << YAML::Key << unit << YAML::Value
        << value << YAML::EndMap;
  };
  const int64_t duration = summary.message_count == 0 ? 0 : summary.last - summary.first;
  out << YAML::BeginMap << YAML::Key << "rosbag2_bagfile_information" << YAML::Value
      << YAML::BeginMap;
  out << YAML::Key << "version" << YAML::Value << 5;
  out << YAML::Key << "storage_identifier" << YAML::Value << "sqlite3";
  time_node("duration", "nanoseconds", duration);
  time_node("starting_time", "nanoseconds_since_epoch", summary.first);
  out << YAML::Key << "message_count" << YAML::Value << summary.message_count;
  out << YAML::Key << "topics_with_message_count" << YAML::Value << YAML::BeginSeq;
  for (const auto & t : summary.topics) {
    out << YAML::BeginMap << YAML::Key << "topic_metadata" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << t.metadata.name;
    out << YAML::Key << "type" << YAML::Value << t.metadata.type;
    out << YAML::Key << "serialization_format" << YAML::Value << t.metadata.serialization_format;
    out << YAML::Key << "offered_qos_profiles" << YAML::Value << YAML::DoubleQuoted
        << t.metadata.offered_qos_profiles;
    out << YAML::EndMap << YAML::Key << "message_count" << YAML::Value << t.message_count
        << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "compression_format" << YAML::Value << YAML::DoubleQuoted << "";
  out << YAML::Key << "compression_mode" << YAML::Value << YAML::DoubleQuoted << "";
  out << YAML::Key << "relative_file_paths" << YAML::Value << YAML::BeginSeq;
  for (const auto & f : summary.files) {
    out << f.path;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "files" << YAML::Value << YAML::BeginSeq;
  for (const auto & f : summary.files) {
    out << YAML::BeginMap << YAML::Key << "path" << YAML::Value << f.path;
    time_node("starting_time", "nanoseconds_since_epoch", f.first);
    time_node("duration", "nanoseconds", f.message_count == 0 ? 0 : f.last - f.first);
    out << YAML::Key << "message_count" << YAML::Value << f.message_count << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

reader::reader(const std::string & folder) : folder_(folder)
{
  const fs::path path(folder);
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    throw bag_error("no bag at " + folder);
  }
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".db3") {
      names.push_back(entry.path().filename().string());
    }
  }
  if (names.empty()) {
    throw bag_error("no bag at " + folder + ": it holds no .db3 database");
  }
  std::sort(names.begin(), names.end(), [](const std::string & a, const std::string & b) {
    return std::make_pair(file_number(a), a) < std::make_pair(file_number(b), b);
  });

  std::map<std::string, size_t> topic_index;
  for (const auto & name : names) {
    const std::string db_path = (path / name).string();
    databases_.push_back(open(folder, name));
    sqlite3 * db = databases_.back().get();
    statement tables(
      db,
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('topics','messages');",
      db_path + " is not a bag database");
    if (
      !tables.step(db_path + " is not a bag database") ||
      sqlite3_column_int(tables.get(), 0) != 2) {
      throw bag_error(db_path + " is not a bag database: it lacks the topics and messages tables");
    }
    file_summary file;
    file.path = name;
    file.size = fs::file_size(path / name, error);
    const auto log_size = fs::file_size(path / (name + "-wal"), error);
    file.size += error ? 0 : log_size;
    std::map<int64_t, size_t> local;
    statement topics(
      db,
      "SELECT id, name, type, serialization_format, offered_qos_profiles FROM topics ORDER BY id;",
      "cannot read the topics of " + db_path);
    while (topics.step("cannot read the topics of " + db_path)) {
      const std::string topic = topics.text(1);
      auto found = topic_index.find(topic);
      if (found == topic_index.end()) {
        found = topic_index.emplace(topic, summary_.topics.size()).first;
        summary_.topics.push_back(
          topic_summary{topic_metadata{topic, topics.text(2), topics.text(3), topics.text(4)}, 0});
      }
      local[sqlite3_column_int64(topics.get(), 0)] = found->second;
    }
    statement counts(
      db,
      "SELECT topic_id, COUNT(*), MIN(timestamp), MAX(timestamp) FROM messages GROUP BY topic_id;",
      "cannot read the messages of " + db_path);
    while (counts.step("cannot read the messages of " + db_path)) {
      const auto count = static_cast<uint64_t>(sqlite3_column_int64(counts.get(), 1));
      const int64_t first = sqlite3_column_int64(counts.get(), 2);
      const int64_t last = sqlite3_column_int64(counts.get(), 3);
      const auto topic = local.find(sqlite3_column_int64(counts.get(), 0));
      if (topic != local.end()) {
        summary_.topics[topic->second].message_count += count;
      }
      file.first = file.message_count == 0 ? first : std::min(file.first, first);
      file.last = file.message_count == 0 ? last : std::max(file.last, last);
      file.message_count += count;
    }
    if (file.message_count > 0) {
      summary_.first =
        summary_.message_count == 0 ? file.first : std::min(summary_.first, file.first);
      summary_.last = summary_.message_count == 0 ? file.last : std::max(summary_.last, file.last);
    }
    summary_.message_count += file.message_count;
    summary_.files.push_back(file);
  }

  // metadata.yaml is a summary of the databases; say when it cannot be trusted.
  const fs::path metadata = path / metadata_file;
  if (!fs::exists(metadata, error)) {
    summary_.metadata_note = "metadata.yaml is missing: the databases were read instead";
    return;
  }
  try {
    const YAML::Node info = YAML::LoadFile(metadata.string())["rosbag2_bagfile_information"];
    std::vector<std::string> listed;
    for (const auto & p : info["relative_file_paths"]) {
      listed.push_back(fs::path(p.as<std::string>()).filename().string());
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> found = names;
    std::sort(found.begin(), found.end());
    if (
      !info || info["message_count"].as<uint64_t>() != summary_.message_count || listed != found) {
      summary_.metadata_note = "metadata.yaml does not match the databases: they were read instead";
      return;
    }
    // The totals may agree while the topics do not.
    std::map<std::string, uint64_t> counted;
    for (const auto & t : summary_.topics) {
      counted[t.metadata.name] = t.message_count;
    }
    std::map<std::string, uint64_t> said;
    for (const auto & t : info["topics_with_message_count"]) {
      said[t["topic_metadata"]["name"].as<std::string>()] = t["message_count"].as<uint64_t>();
    }
    for (const auto & [topic, count] : counted) {
      const auto entry = said.find(topic);
      if (entry == said.end()) {
        summary_.metadata_note = "metadata.yaml lacks the topic " + topic + " of the databases (" +
                                 messages_text(count) + "): they were read instead";
        return;
      }
      if (entry->second != count) {
        summary_.metadata_note = "metadata.yaml counts " + messages_text(entry->second) + " on " +
                                 topic + ", the databases hold " + std::to_string(count) +
                                 ": they were read instead";
        return;
      }
    }
    for (const auto & [topic, count] : said) {
      if (counted.count(topic) == 0) {
        summary_.metadata_note = "metadata.yaml names the topic " + topic +
                                 ", which the databases do not hold: they were read instead";
        return;
      }
    }
  } catch (const YAML::Exception &) {
    summary_.metadata_note = "metadata.yaml cannot be read: the databases were read instead";
  }
}

reader::~reader()
{
  databases_.clear();
  if (!copies_.empty()) {
    std::error_code error;
    fs::remove_all(copies_, error);
  }
}

database reader::open(const std::string & folder, const std::string & name)
{
  const fs::path source = fs::path(folder) / name;
  fs::path opened_path = source;
  // Read-only SQLite still writes the shared-memory index of a database in write-ahead mode and
  // creates a missing one; read-write it would merge the log. Such a database is read from a
  // copy of it and its log (a hard link to the database where the file system allows), where
  // SQLite may do as it likes, and the bag stays as the recording left it.
  if (write_ahead(source)) {
    if (copies_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "core_bag_XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) {
        throw bag_error("cannot read " + source.string() + ": no temporary folder for its copy");
      }
      copies_ = pattern;
    }
    opened_path = fs::path(copies_) / name;
    std::error_code error;
    fs::create_hard_link(source, opened_path, error);
    if (error) {
      fs::copy_file(source, opened_path, error);
      if (error) {
        throw bag_error("cannot read " + source.string() + ": " + error.message());
      }
    }
    const fs::path log = source.string() + "-wal";
    if (fs::exists(log, error)) {
      fs::copy_file(log, opened_path.string() + "-wal", error);
      if (error) {
        throw bag_error("cannot read " + log.string() + ": " + error.message());
      }
    }
  }
  sqlite3 * opened = nullptr;
  // Read-only on the copy too: a hard link shares the bag's own bytes, which a checkpoint on
  // closing would change.
  const int rc = sqlite3_open_v2(opened_path.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  database db(opened);
  if (rc != SQLITE_OK) {
    throw bag_error("cannot open " + source.string());
  }
  sqlite3_db_config(opened, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return db;
}

void reader::for_each(
  const std::set<std::string> & topics,
  const std::function<bool(const stored_message &)> & visit) const
{
  for (const auto & owned : databases_) {
    sqlite3 * db = owned.get();
    statement messages(
      db,
      "SELECT messages.timestamp, topics.name, messages.data FROM messages "
      "JOIN topics ON messages.topic_id = topics.id ORDER BY messages.timestamp, messages.id;",
      "cannot read the messages of " + folder_);
    while (messages.step("cannot read the messages of " + folder_)) {
      const std::string topic = messages.text(1);
      if (!topics.empty() && topics.count(topic) == 0) {
        continue;
      }
      const auto * data = static_cast<const uint8_t *>(sqlite3_column_blob(messages.get(), 2));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(messages.get(), 2));
      const stored_message m{
        &topic, sqlite3_column_int64(messages.get(), 0), std::vector<uint8_t>(data, data + size)};
      if (!visit(m)) {
        return;
      }
    }
  }
}

}  // namespace core_bag
