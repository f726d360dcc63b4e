// echo as ros2 users type it: its flags against a published sample, the type from discovery,
// the timeout's bound and the incompatible-QoS warnings, through the built command on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "process.hpp"

namespace
{

namespace mw = core_middleware;

// Published with pub; flag_2 given as YAML 1.1's "yes".
const char * const sample_values =
  "{values: [0.5, 1, 2, 3, 4, 5, 6, 7], event: {flag_2: yes}, byte_1: 7}";
const std::string event_yaml =
  "event:\n  flag_1: false\n  flag_2: true\n  flag_3: false\n  flag_4: false\n  flag_5: false\n";

size_t occurrences(const std::string & text, const std::string & part)
{
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Waits until discovery shows `count` publishers on the topic.
bool publishers_seen(const mw::Participant & watcher, const std::string & topic, size_t count)
{
  const auto until = steady_clock::now() + loopback::wait_limit;
  while (steady_clock::now() < until) {
    size_t seen = 0;
    for (const auto & e : watcher.endpoints_on(mw::dds_topic_name(topic))) {
      seen += e.is_writer ? 1 : 0;
    }
    if (seen >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A CommandCore publisher that runs through the whole suite.
class published : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    topic_ = new std::string(loopback::unique_name("echo_flags"));
    publisher_ = new process(
      {"pub", *topic_, "CommandCore", sample_values, "--rate", "20", "--times", "6000", "--wait",
       "30"});
    mw::Participant watcher(loopback::options("watcher"));
    ASSERT_TRUE(publishers_seen(watcher, *topic_, 1));
  }
  static void TearDownTestSuite()
  {
    publisher_->signal(SIGINT);
    publisher_->finish();
    delete publisher_;
    delete topic_;
  }
  static inline std::string * topic_ = nullptr;
  static inline process * publisher_ = nullptr;
};

struct flag_case
{
  const char * name;
  std::vector<std::string> args;  // after "echo TOPIC"
  std::string out;
};

TEST_F(published, EachFlagPrintsWhatRos2Prints)
{
  const std::string values = "values:\n- 0.5\n- 1.0\n- 2.0\n- 3.0\n- 4.0\n- 5.0\n- 6.0\n- 7.0\n";
  const std::string whole = values + event_yaml + "byte_1: 7\n---\n";
  const std::vector<flag_case> table = {
    {"type given", {"CommandCore"}, whole},
    {"type from discovery", {}, whole},
    {"ros form of the type", {"core/msg/CommandCore"}, whole},
    {"truncate length",
     {"-l", "2"},
     "values:\n- 0.5\n- 1.0\n- '...'\n" + event_yaml + "byte_1: 7\n---\n"},
    {"full length wins", {"--truncate-length", "2", "--full-length"}, whole},
    {"flow style",
     {"--flow-style"},
     "values: [0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]\n" + event_yaml + "byte_1: 7\n---\n"},
    {"no arrays",
     {"--no-arr"},
     "values: '<array type: float[8]>'\n" + event_yaml + "byte_1: 7\n---\n"},
    {"no strings leaves a type without them as it is", {"--no-str"}, whole},
    {"csv", {"--csv"}, "0.5,1.0,2.0,3.0,4.0,5.0,6.0,7.0,False,True,False,False,False,7\n"},
    {"csv cut", {"--csv", "-l", "1"}, "0.5,...,False,True,False,False,False,7\n"},
    {"field: one value", {"--field", "values[2]"}, "2.0\n---\n"},
    {"field: a boolean", {"--field", "event.flag_2"}, "True\n---\n"},
    {"field: a message",
     {"--field", "event"},
     "flag_1: false\nflag_2: true\nflag_3: false\nflag_4: false\nflag_5: false\n---\n"},
    {"field: a message as csv", {"--field", "event", "--csv"}, "False,True,False,False,False\n"},
    {"field: a list", {"--field", "values", "-l", "1"}, "- 0.5\n- '...'\n---\n"},
  };
  for (const auto & row : table) {
    std::vector<std::string> args = {"echo", *topic_};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"--once", "--timeout", "30"});
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.out, row.out) << row.name;
  }
}

std::vector<uint8_t> from_hex_lines(const std::string & text)
{
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 1 < text.size();) {
    if (text[at] == ' ' || text[at] == '\n') {
      ++at;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    at += 2;
  }
  return bytes;
}

// The bytes as they travelled: the encapsulation header and the message as the type support
// writes it, then at most the padding to four bytes that the submessage carries.
TEST_F(published, RawPrintsTheSampleBytesInHex)
{
  const auto * type = core_types::find_served_type("CommandCore");
  const auto sided = core_types::on_side(*type, core_types::side::c);
  mw::message m(sided->middleware.storage);
  core_introspection::from_yaml(
    sided->fields, core_introspection::parse_values(sample_values), m.get());
  const auto expected = loopback::serialized(*sided, m.get());

  const auto r = run({"echo", *topic_, "--raw", "--once", "--timeout", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), 4u);
  EXPECT_EQ(r.out.substr(0, 12), "00 01 00 00 ");
  ASSERT_EQ(r.out.substr(r.out.size() - 5), "\n---\n");
  const std::string hex = r.out.substr(0, r.out.size() - 4);
  // 16 bytes a line, the last line holding the rest.
  std::vector<size_t> per_line;
  for (size_t begin = 0, end; (end = hex.find('\n', begin)) != std::string::npos; begin = end + 1) {
    per_line.push_back((end - begin + 1) / 3);
  }
  ASSERT_FALSE(per_line.empty());
  for (size_t i = 0; i + 1 < per_line.size(); ++i) {
    EXPECT_EQ(per_line[i], 16u) << hex;
  }
  EXPECT_LE(per_line.back(), 16u);
  const auto bytes = from_hex_lines(hex);
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_LT(bytes.size() - expected.size(), 4u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  for (size_t i = expected.size(); i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], 0u);
  }
}

struct refusal_case
{
  std::vector<std::string> args;
  std::string line;
};

// Refused with status 2 before joining the domain when the type is given.
TEST(echo_refusals, BadFlagsGetTheirLineAndStatusTwo)
{
  const std::string topic = loopback::unique_name("refused_echo");
  const std::vector<refusal_case> table = {
    {{"echo", topic, "CommandCore", "--field", "nope"},
     "core_topic: --field nope: no such field in core/msg/CommandCore"},
    {{"echo", topic, "CommandCore", "--field", "values.x"},
     "core_topic: --field values: a list: name one element, e.g. values[0]"},
    {{"echo", topic, "CommandCore", "--field", "values[8]"},
     "core_topic: --field values[8]: out of range: it holds at most 8 values"},
    {{"echo", topic, "CommandCore", "--raw", "--field", "values"},
     "core_topic: --raw prints the sample's bytes; it takes neither --field nor --csv"},
    {{"echo", topic, "CommandCore", "--raw", "--csv"}, "it takes neither --field nor --csv"},
    {{"echo", topic, "CommandCore", "--spin-time", "0"},
     "core_topic: --spin-time must be a positive"},
    {{"echo", topic, "CommandCore", "--once", "--count", "2"}, "--count"},
    {{"echo", topic, "CommandCore", "-l", "-1"}, "--truncate-length"},
  };
  mw::Participant watcher(loopback::options("watcher"));
  for (const auto & row : table) {
    const auto r = run(row.args);
    EXPECT_EQ(r.status, 2) << row.line << "\n" << r.err;
    EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(watcher.endpoints_on(mw::dds_topic_name(topic)).empty());
}

// Publishers of two types: ros2 refuses to guess, naming both.
TEST(echo_type, PublishersThatDisagreeAreRefusedNamingTheTypes)
{
  const std::string topic = loopback::unique_name("two_types");
  process core({"pub", topic, "EventCore", "--rate", "10", "--times", "600", "--wait", "0.1"});
  process user({"pub", topic, "EventUser", "--rate", "10", "--times", "600", "--wait", "0.1"});
  mw::Participant watcher(loopback::options("watcher"));
  ASSERT_TRUE(publishers_seen(watcher, topic, 2));
  const auto r = run({"echo", topic, "--once", "--timeout", "30"});
  // Named, the type is read.
  const auto named = run({"echo", topic, "EventUser", "--once", "--timeout", "30"});
  core.signal(SIGINT);
  user.signal(SIGINT);
  core.finish();
  user.finish();
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(
    r.err.find(
      "core_topic: Cannot echo topic '" + topic +
      "', as it contains more than one type: [core/msg/EventCore, core/msg/EventUser]"),
    std::string::npos)
    << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "flag_1: false\nflag_2: false\nflag_3: false\nflag_4: false\n---\n");
}

TEST(echo_type, ATypeThatIsNotServedIsRefusedByName)
{
  const std::string topic = loopback::unique_name("foreign");
  mw::Participant participant(loopback::options("foreign publisher"));
  mw::Publication foreign(
    participant, new mw::SerializedDataType("acme::msg::dds_::Thing_"), mw::dds_topic_name(topic),
    mw::ros_default_qos);
  const auto r = run({"echo", topic, "--once", "--timeout", "30"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(
    r.err.find("core_topic: the type of " + topic + ", acme/msg/Thing, is not served"),
    std::string::npos)
    << r.err;
}

// Nothing published within the spin time: ros2's line, then the wait goes on until a publisher
// comes.
TEST(echo_type, SaysTheTopicIsNotPublishedYetAndWaitsForIt)
{
  const std::string topic = loopback::unique_name("later");
  process echo({"echo", topic, "--spin-time", "0.3", "--once", "--timeout", "60"});
  const auto until = steady_clock::now() + loopback::wait_limit;
  const std::string line =
    "core_topic: warning: topic " + topic + " does not appear to be published yet\n";
  while (echo.err_so_far().find(line) == std::string::npos && steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(echo.err_so_far().find(line), std::string::npos) << echo.err_so_far();
  process publisher({"pub", topic, "EventUser", "{flag_4: on}", "--rate", "10", "--times", "600"});
  const auto r = echo.finish();
  publisher.signal(SIGINT);
  publisher.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "flag_1: false\nflag_2: false\nflag_3: false\nflag_4: true\n---\n");
  EXPECT_EQ(occurrences(r.err, "does not appear"), 1u);
}

struct timeout_case
{
  const char * name;
  std::vector<std::string> args;
  double timeout;
};

// Nothing arrives: the exit comes after the timeout and within a second of it, discovery's waits
// included (a bound, not a speed figure).
TEST(echo_timeout, ExitsWithinASecondOfTheTimeout)
{
  const std::string topic = loopback::unique_name("quiet");
  const std::vector<timeout_case> table = {
    {"type given", {"echo", topic, "RobotReport", "--timeout", "1.5"}, 1.5},
    {"type from discovery", {"echo", topic, "--timeout", "1.5"}, 1.5},
    {"spin time shorter", {"echo", topic, "--timeout", "2", "--spin-time", "0.5"}, 2.0},
    {"with given QoS",
     {"echo", topic, "RobotReport", "--timeout", "1", "--qos-reliability", "best_effort"},
     1.0},
  };
  for (const auto & row : table) {
    const auto began = steady_clock::now();
    const auto r = run(row.args);
    const double took = std::chrono::duration<double>(steady_clock::now() - began).count();
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.err;
    EXPECT_NE(r.err.find("core_topic: no message on " + topic + " within"), std::string::npos)
      << r.err;
    EXPECT_GE(took, row.timeout) << row.name;
    EXPECT_LT(took, row.timeout + 1.0) << row.name;
  }
}

struct incompatible_case
{
  const char * name;
  std::vector<std::string> pub_qos;
  std::vector<std::string> echo_qos;
  const char * policy;
};

// A given QoS that a publisher cannot serve: each side prints ros2's warning once.
TEST(echo_qos, IncompatiblePublisherAndSubscriptionAreEachToldOnce)
{
  const std::vector<incompatible_case> table = {
    {"best effort publisher, reliable echo",
     {"--qos-reliability", "best_effort"},
     {"--qos-reliability", "reliable"},
     "RELIABILITY"},
    {"volatile publisher, transient local echo",
     {"--qos-durability", "volatile"},
     {"--qos-durability", "transient_local"},
     "DURABILITY"},
  };
  for (const auto & row : table) {
    const std::string topic = loopback::unique_name("incompatible");
    std::vector<std::string> pub_args = {"pub",     topic, "EventCore", "--rate", "20",
                                         "--times", "600", "--wait",    "0.1"};
    pub_args.insert(pub_args.end(), row.pub_qos.begin(), row.pub_qos.end());
    process publisher(pub_args);
    std::vector<std::string> echo_args = {"echo", topic, "EventCore", "--timeout", "3"};
    echo_args.insert(echo_args.end(), row.echo_qos.begin(), row.echo_qos.end());
    const auto echoed = run(echo_args);
    publisher.signal(SIGINT);
    const auto published = publisher.finish();
    EXPECT_EQ(echoed.status, 1) << row.name << "\n" << echoed.err;
    EXPECT_EQ(echoed.out, "");
    EXPECT_EQ(
      occurrences(
        echoed.err, "core_topic: warning: New publisher discovered on topic '" + topic +
                      "', offering incompatible QoS. No messages will be received from it. Last "
                      "incompatible policy: " +
                      row.policy + "\n"),
      1u)
      << row.name << "\n"
      << echoed.err;
    EXPECT_EQ(
      occurrences(
        published.err, "core_topic: warning: New subscription discovered on topic '" + topic +
                         "', requesting incompatible QoS. No messages will be sent to it. Last "
                         "incompatible policy: " +
                         row.policy + "\n"),
      1u)
      << row.name << "\n"
      << published.err;
  }
}

}  // namespace
