// The bridge's pieces that decide without a socket: a client's bounded queue, the origin check,
// the page's files, and the channels and services made from discovery.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core_bridge/channels.hpp"
#include "core_bridge/origin.hpp"
#include "core_bridge/send_queue.hpp"
#include "core_bridge/static_files.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/definitions.hpp"

namespace fs = std::filesystem;
using core_bridge::SendQueue;

TEST(SendQueue, DropsTheOldestSamplesAndKeepsControlMessages)
{
  SendQueue queue(100);
  queue.push_control("advertise", false);
  queue.push_sample(std::string(40, 'a'));
  queue.push_sample(std::string(40, 'b'));
  queue.push_sample(std::string(40, 'c'));  // 9 + 120 > 100: 'a' goes
  EXPECT_EQ(queue.take_dropped(), 1u);
  EXPECT_EQ(queue.take_dropped(), 0u);
  EXPECT_EQ(queue.bytes(), 9u + 80);
  EXPECT_EQ(queue.pop().data, "advertise");
  EXPECT_EQ(queue.pop().data[0], 'b');
  EXPECT_EQ(queue.pop().data[0], 'c');
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.bytes(), 0u);
}

TEST(SendQueue, ASampleLargerThanTheLimitStillGoesAlone)
{
  SendQueue queue(100);
  queue.push_sample(std::string(30, 'a'));
  queue.push_sample(std::string(500, 'b'));
  EXPECT_EQ(queue.take_dropped(), 1u);
  EXPECT_EQ(queue.pop().data.size(), 500u);
  EXPECT_TRUE(queue.empty());
}

TEST(SendQueue, ControlMessagesAreNeverDroppedForSamples)
{
  SendQueue queue(10);
  queue.push_control(std::string(20, 's'), false);
  queue.push_sample("abc");
  queue.push_sample("def");
  EXPECT_EQ(queue.take_dropped(), 1u);
  EXPECT_EQ(queue.pop().data.size(), 20u);
  EXPECT_EQ(queue.pop().data, "def");
}

TEST(Origin, OnlyNativeClientsTheOwnPageAndAllowedOriginsConnect)
{
  const core_bridge::origin_policy local{"127.0.0.1", 8765, {"https://app.foxglove.dev"}};
  const core_bridge::origin_policy wildcard{"0.0.0.0", 8765, {}};
  struct origin_case
  {
    const core_bridge::origin_policy & policy;
    std::optional<std::string> origin;
    std::string host;
    bool accepted;
  };
  const origin_case cases[] = {
    {local, std::nullopt, "127.0.0.1:8765", true},
    {local, "http://127.0.0.1:8765", "127.0.0.1:8765", true},
    {local, "HTTP://127.0.0.1:8765", "127.0.0.1:8765", true},
    {local, "https://app.foxglove.dev", "127.0.0.1:8765", true},
    {local, "https://evil.example", "127.0.0.1:8765", false},
    {local, "null", "127.0.0.1:8765", false},
    // A page of another site whose name was rebound to this machine: Origin equals Host.
    {local, "http://evil.example:8765", "evil.example:8765", false},
    {local, "http://localhost:8765", "localhost:8765", false},
    {local, "http://127.0.0.1:9999", "127.0.0.1:9999", false},
    {local, "http://127.0.0.1", "127.0.0.1", false},
    {local, "http://127.0.0.1:8765", "127.0.0.1:8766", false},
    {wildcard, "http://192.168.1.5:8765", "192.168.1.5:8765", true},
    {wildcard, "http://robot.local:8765", "robot.local:8765", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)") + " from host " + c.host);
    EXPECT_EQ(core_bridge::origin_accepted(c.policy, c.origin, c.host), c.accepted);
  }
}

TEST(Origin, AllowedOriginsAreNormalizedOrRefused)
{
  EXPECT_EQ(core_bridge::normalize_origin("https://App.Foxglove.dev/"), "https://app.foxglove.dev");
  EXPECT_EQ(core_bridge::normalize_origin("http://10.0.0.2:8080"), "http://10.0.0.2:8080");
  for (const char * bad : {"app.foxglove.dev", "https://app.foxglove.dev/path", "://x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(core_bridge::normalize_origin(bad), std::invalid_argument);
  }
}

class StaticFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/core_bridge_web_XXXXXX";
    top_ = mkdtemp(pattern);
    root_ = top_ / "web";
    fs::create_directories(root_ / "js");
    write(root_ / "index.html", "<p>index</p>");
    write(root_ / "js" / "app.js", "let a;");
    write(root_ / "style.css", "p{}");
    write(root_ / "notes.txt", "not served");
    write(top_ / "secret.html", "outside");
    fs::create_symlink(top_ / "secret.html", root_ / "out.html");
    fs::create_directories(root_ / "folder.html");
  }
  void TearDown() override { fs::remove_all(top_); }
  static void write(const fs::path & path, const std::string & text)
  {
    std::ofstream(path) << text;
  }

  fs::path top_;
  fs::path root_;
};

TEST_F(StaticFiles, ServesFilesInsideTheFolderOnly)
{
  struct file_case
  {
    const char * target;
    const char * file;  // relative to the folder, null: 404
    const char * type;
  };
  const file_case cases[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/index.html?v=2", "index.html", "text/html; charset=utf-8"},
    {"/js/app.js", "js/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/notes.txt", nullptr, nullptr},
    {"/missing.js", nullptr, nullptr},
    {"/../secret.html", nullptr, nullptr},
    {"/js/../../secret.html", nullptr, nullptr},
    {"/%2e%2e/secret.html", nullptr, nullptr},
    {"/out.html", nullptr, nullptr},  // a symbolic link out of the folder
    {"/folder.html", nullptr, nullptr},
    {"//etc/passwd.html", nullptr, nullptr},
    {"index.html", nullptr, nullptr},
    {"/js\\app.js", nullptr, nullptr},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.target);
    const auto found = core_bridge::resolve_static(root_.string(), c.target);
    if (c.file == nullptr) {
      EXPECT_FALSE(found) << found->path;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(found->path), fs::canonical(root_ / c.file));
    EXPECT_EQ(found->content_type, c.type);
  }
}

namespace
{

core_middleware::discovered_endpoint writer(
  const std::string & guid, const char * topic, const char * type)
{
  return {guid, topic, type, {}, true};
}

core_middleware::discovered_endpoint reader(
  const std::string & guid, const char * topic, const char * type)
{
  return {guid, topic, type, {}, false};
}

constexpr const char * report_type = "core::msg::dds_::RobotReport_";

}  // namespace

TEST(ChannelTable, OneChannelPerPublishedTopicAndTypeUntilItsLastWriterLeaves)
{
  core_bridge::ChannelTable table;
  auto changes = table.update({
    writer("w1", "rt/robot_report", report_type),
    writer("w2", "rt/robot_report", report_type),
    writer("w3", "rt/chatter", "std_msgs::msg::dds_::String_"),
    writer("w6", "rt/command", "core::msg::dds_::CommandCore_"),
    reader("r1", "rt/listened", report_type),
    writer("w4", "ros_discovery_info", "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_"),
  });
  ASSERT_EQ(changes.added.size(), 3u);
  EXPECT_TRUE(changes.removed.empty());
  std::map<std::string, core_bridge::channel> by_topic;
  for (const auto & c : changes.added) {
    by_topic[c.topic] = c;
  }
  const auto & report = by_topic.at("/robot_report");
  EXPECT_EQ(report.encoding, "cdr");
  EXPECT_EQ(report.schema_name, "core/msg/RobotReport");
  EXPECT_EQ(report.schema_encoding, "ros2msg");
  EXPECT_EQ(report.schema, core_types::ros2msg_schema("core/msg/RobotReport"));
  EXPECT_TRUE(table.find(report.id)->served);
  // Nested types follow their parent, each after its separator line.
  const auto & command = by_topic.at("/command");
  EXPECT_NE(
    command.schema.find(std::string(80, '=') + "\nMSG: core/EventCore\n"), std::string::npos)
    << command.schema;
  const auto & chatter = by_topic.at("/chatter");
  EXPECT_EQ(chatter.schema_name, "std_msgs/msg/String");
  EXPECT_EQ(chatter.schema, "");
  EXPECT_FALSE(table.find(chatter.id)->served);

  // One of two writers leaves: nothing changes; the last one: the channel goes, for good.
  changes = table.update({writer("w2", "rt/robot_report", report_type)});
  EXPECT_TRUE(changes.added.empty());
  EXPECT_EQ(changes.removed, (std::vector<uint32_t>{chatter.id, command.id}));
  changes = table.update({});
  EXPECT_EQ(changes.removed, std::vector<uint32_t>{report.id});
  EXPECT_EQ(table.find(report.id), nullptr);
  changes = table.update({writer("w5", "rt/robot_report", report_type)});
  ASSERT_EQ(changes.added.size(), 1u);
  EXPECT_GT(changes.added[0].id, std::max(chatter.id, command.id));
}

TEST(ChannelTable, TopicsListLimitsTheChannels)
{
  core_bridge::ChannelTable table({"/robot_report"});
  const auto changes = table.update({
    writer("w1", "rt/robot_report", report_type),
    writer("w2", "rt/other", report_type),
  });
  ASSERT_EQ(changes.added.size(), 1u);
  EXPECT_EQ(changes.added[0].topic, "/robot_report");
}

TEST(ServiceTable, AServerNeedsBothItsRequestReaderAndReplyWriter)
{
  core_bridge::ServiceTable table;
  const auto request = "core::srv::dds_::DynamicParam_Request_";
  const auto response = "core::srv::dds_::DynamicParam_Response_";
  auto changes = table.update({reader("r", "rq/dynamic_paramRequest", request)});
  EXPECT_TRUE(changes.added.empty());
  changes = table.update({
    reader("r", "rq/dynamic_paramRequest", request),
    writer("w", "rr/dynamic_paramReply", response),
    // A client of another service: its writer of requests is no server.
    writer("c", "rq/otherRequest", request),
  });
  ASSERT_EQ(changes.added.size(), 1u);
  const auto s = changes.added[0];
  EXPECT_EQ(s.name, "/dynamic_param");
  EXPECT_EQ(s.type, "core/srv/DynamicParam");
  EXPECT_EQ(s.request_schema_name, "core/srv/DynamicParam_Request");
  EXPECT_EQ(s.request_schema, core_types::ros2msg_schema("core/srv/DynamicParam_Request"));
  EXPECT_EQ(s.response_schema_name, "core/srv/DynamicParam_Response");
  EXPECT_EQ(s.response_schema, core_types::ros2msg_schema("core/srv/DynamicParam_Response"));
  changes = table.update({writer("w", "rr/dynamic_paramReply", response)});
  EXPECT_EQ(changes.removed, std::vector<uint32_t>{s.id});
}

TEST(Graph, PublishersSubscribersAndServersByRosName)
{
  const auto graph = core_bridge::graph_of({
    writer("w2", "rt/a", report_type),
    writer("w1", "rt/a", report_type),
    reader("r1", "rt/a", report_type),
    reader("s1", "rq/dynamic_paramRequest", "core::srv::dds_::DynamicParam_Request_"),
    writer("x", "ros_discovery_info", "whatever"),
  });
  EXPECT_EQ(graph.published.at("/a"), (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(graph.subscribed.at("/a"), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(graph.services.at("/dynamic_param"), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(graph.published.size(), 1u);
}
