// Bags as ROS 2 Humble's bag tools write them by default: a folder with metadata.yaml and
// SQLite databases "<folder name>_<n>.db3" holding the topics and the serialized messages.
#ifndef CORE_BAG__BAG_HPP_
#define CORE_BAG__BAG_HPP_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace core_bag
{

// Closes a database or finalizes a statement when its owner goes, constructed fully or not.
struct database_closer
{
  void operator()(sqlite3 * db) const;
};
struct statement_finalizer
{
  void operator()(sqlite3_stmt * s) const;
};
using database = std::unique_ptr<sqlite3, database_closer>;
using prepared_statement = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

// A bag that cannot be written or read; what() says which and why.
class bag_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct topic_metadata
{
  std::string name;  // "/robot_report"
  std::string type;  // "core/msg/RobotReport"
  std::string serialization_format = "cdr";
  // The QoS profiles of the topic's publishers as the recorder wrote them (Humble's YAML list),
  // stored and given back unread.
  std::string offered_qos_profiles;
};

struct stored_message
{
  const std::string * topic;  // name
  int64_t timestamp;          // receive time, nanoseconds since the epoch
  std::vector<uint8_t> data;  // as it travelled, encapsulation header included
};

class writer
{
public:
  // Creates the folder, which must not exist yet, and its first database.
  explicit writer(const std::string & folder);
  ~writer();
  writer(const writer &) = delete;
  writer & operator=(const writer &) = delete;

  void add_topic(const topic_metadata & topic);
  bool has_topic(const std::string & name) const;
  void write(const std::string & topic, int64_t timestamp, const uint8_t * data, size_t size);
  // Makes what was written so far durable; a recording that dies keeps it.
  void commit();
  // Commits and writes metadata.yaml; the destructor does it too.
  void close();

private:
  struct topic_entry
  {
    topic_metadata metadata;
    int64_t id;
    uint64_t count = 0;
  };

  std::string folder_;
  std::string file_name_;
  database db_;
  prepared_statement insert_message_;
  std::vector<topic_entry> topics_;
  uint64_t count_ = 0;
  int64_t first_ = 0;
  int64_t last_ = 0;
  bool in_transaction_ = false;
  bool closed_ = false;
};

struct file_summary
{
  std::string path;   // relative to the folder
  uint64_t size = 0;  // bytes, with the write-ahead log of a recording that was killed
  uint64_t message_count = 0;
  int64_t first = 0;
  int64_t last = 0;
};

struct topic_summary
{
  topic_metadata metadata;
  uint64_t message_count = 0;
};

struct bag_summary
{
  std::vector<file_summary> files;
  std::vector<topic_summary> topics;
  uint64_t message_count = 0;
  int64_t first = 0;
  int64_t last = 0;
  // Empty, or why the databases were read instead of metadata.yaml.
  std::string metadata_note;
};

class reader
{
public:
  // Opens every database of the bag without changing a byte of the folder. The databases are
  // what counts: when metadata.yaml is missing or disagrees with them, the summary says so.
  explicit reader(const std::string & folder);
  ~reader();
  reader(const reader &) = delete;
  reader & operator=(const reader &) = delete;

  const bag_summary & summary() const { return summary_; }

  // Every message of the topics (all when empty) in timestamp order; stops when `visit`
  // returns false.
  void for_each(
    const std::set<std::string> & topics,
    const std::function<bool(const stored_message &)> & visit) const;

private:
  database open(const std::string & folder, const std::string & name);

  std::string folder_;
  std::vector<database> databases_;
  bag_summary summary_;
  // Where databases left in write-ahead mode are read from; empty when none is.
  std::string copies_;
};

// The text of metadata.yaml for a summary.
std::string metadata_yaml(const bag_summary & summary);

// Writes metadata.yaml into the folder.
void write_metadata(const std::string & folder, const bag_summary & summary);

// Writes metadata.yaml anew from the databases, for a recording that could not close its bag;
// the summary it wrote.
bag_summary reindex(const std::string & folder);

}  // namespace core_bag

#endif  // CORE_BAG__BAG_HPP_
