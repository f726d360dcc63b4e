// The core_topic command as a user runs it: refusals, types, and pub to echo on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "process.hpp"
#include "samples.hpp"

namespace
{

TEST(types, ListsTheServedMessagesThenTheServiceWithItsRequestAndResponse)
{
  const auto r = run({"types"});
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (const auto & type : core_types::served_types()) {
    const std::string name = type.name;
    if (name.find("/srv/") == std::string::npos) {
      expected += name + "\n";
    }
  }
  expected +=
    "core/srv/DynamicParam\ncore/srv/DynamicParam_Request\ncore/srv/DynamicParam_Response\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 11);
}

struct refusal
{
  std::vector<std::string> args;
  std::string line;  // a part of the line on standard error
};

const std::string refused_topic = "/refused_" + std::to_string(getpid());

TEST(refusals, BadInputGetsItsLineAndStatusTwoWithNothingSent)
{
  const std::string missing = temp_path("missing.yaml");
  const std::vector<refusal> table = {
    {{"echo", refused_topic, "core/msg/Nope"}, "core_topic: unknown type 'core/msg/Nope'"},
    {{"pub", refused_topic, "Nope"}, "core_topic: unknown type 'Nope'"},
    {{"pub", "bad topic!", "RobotReport"}, "core_topic: 'bad topic!' is not a valid topic name"},
    {{"pub", refused_topic, "RobotReport", "{safety: 1}"},
     "core_topic: safety: no such field in core/msg/RobotReport"},
    {{"pub", refused_topic, "DynamicParam_Request",
      "{safety_motor_rules: [{}, {}, {joint_safety: {float_9: 1}}]}"},
     "core_topic: safety_motor_rules[2].joint_safety.float_9: no such field in "
     "core/msg/JointSafety"},
    {{"pub", refused_topic, "RobotReport", "{robot_state: 300}"},
     "core_topic: robot_state: 300 is out of range for uint8"},
    {{"pub", refused_topic, "RobotReport", "{robot_state: -1}"},
     "core_topic: robot_state: -1 is out of range for uint8"},
    {{"pub", refused_topic, "RobotReport", "{robot_state: walking}"},
     "core_topic: robot_state: expected an integer for uint8, got 'walking'"},
    {{"pub", refused_topic, "RobotReport", "{robot_state: '2'}"},
     "core_topic: robot_state: expected an integer"},
    {{"pub", refused_topic, "RobotReport", "{flag_1: 2}"},
     "core_topic: flag_1: expected true or false, got '2'"},
    {{"pub", refused_topic, "RobotReport", "{values: [1, 2]}"},
     "core_topic: values: expected 8 values, got 2"},
    {{"pub", refused_topic, "RobotReport", "{dof_pos: 1.5}"},
     "core_topic: dof_pos: expected a list"},
    {{"pub", refused_topic, "RobotReport", "{dof_pos: [1, x]}"},
     "core_topic: dof_pos[1]: expected a number for float32, got 'x'"},
    {{"pub", refused_topic, "RobotReport", "{robot_state_name: [a]}"},
     "core_topic: robot_state_name: expected a string"},
    {{"pub", refused_topic, "JointSafety", "{float_1: 1e39}"},
     "core_topic: float_1: '1e39' is out of range for float32"},
    {{"pub", refused_topic, "ImuSafetyRule", "{int_1: 2147483648}"},
     "core_topic: int_1: 2147483648 is out of range for int32"},
    {{"pub", refused_topic, "CommandUser", "{odometry: 3}"},
     "core_topic: odometry: expected a mapping of the fields of nav_msgs/msg/Odometry"},
    {{"pub", refused_topic, "RobotReport", "{robot_state: [1"}, "core_topic: not valid YAML"},
    {{"pub", refused_topic, "RobotReport", "[1, 2]"},
     "core_topic: expected a YAML mapping of field names to values"},
    {{"pub", refused_topic, "RobotReport", "--file", missing},
     "core_topic: cannot read " + missing},
    {{"pub", refused_topic, "RobotReport", "{}", "--file", missing},
     "core_topic: give the values inline or with --file, not both"},
    {{"pub", refused_topic, "RobotReport", "--times", "0"},
     "core_topic: --times must be at least 1"},
    {{"pub", refused_topic, "RobotReport", "--rate", "0"}, "core_topic: --rate must be a positive"},
    {{"pub", refused_topic, "RobotReport", "--wait", "-1"},
     "core_topic: --wait must be a positive"},
    {{"echo", refused_topic, "RobotReport", "--count", "0"},
     "core_topic: --count must be at least 1"},
    {{"echo", refused_topic, "RobotReport", "--timeout", "0"},
     "core_topic: --timeout must be a positive"},
    {{"echo", refused_topic, "RobotReport", "--side", "rust"}, "--side"},
    {{"echo", refused_topic, "RobotReport", "--qos-reliability", "sometimes"}, "--qos-reliability"},
    {{"frobnicate"}, "core_topic: unknown command 'frobnicate'"},
    {{"echo", refused_topic, "RobotReport", "--cont", "3"},
     "core_topic: unknown flag --cont: did you mean --count?"},
    {{"echo", refused_topic, "RobotReport", "--count", "-1"}, "--count: -1 is negative"},
    {{"echo", "RobotReport", refused_topic},
     "core_topic: '" + refused_topic + "' is a topic: the order is echo TOPIC [TYPE]"},
    {{"pub", "core/RobotReport", refused_topic, "{}"},
     "core_topic: '" + refused_topic + "' is a topic: the order is pub TOPIC TYPE [VALUES]"},
    {{"call", "core/srv/DynamicParam", refused_topic},
     "core_topic: '" + refused_topic + "' is a service: the order is call SERVICE TYPE [VALUES]"},
    {{"serve", "DynamicParam", refused_topic},
     "core_topic: '" + refused_topic + "' is a service: the order is serve SERVICE TYPE"},
    {{"pub", refused_topic, "RobotReport", "--qos-profile", "fast"}, "--qos-profile"},
    {{"call", refused_topic, "core/srv/Nope"}, "core_topic: unknown service type 'core/srv/Nope'"},
    {{"call", "bad name!", "DynamicParam"}, "core_topic: 'bad name!' is not a valid topic name"},
    {{"call", refused_topic, "DynamicParam", "{int_1: x}"},
     "core_topic: int_1: expected an integer for int32, got 'x'"},
    {{"call", refused_topic, "DynamicParam", "--file", missing},
     "core_topic: cannot read " + missing},
    {{"call", refused_topic, "DynamicParam", "--timeout", "0"},
     "core_topic: --timeout must be a positive"},
    {{"serve", refused_topic, "DynamicParam", "--reply", "{sucess: true}"},
     "core_topic: sucess: no such field in core/srv/DynamicParam_Response"},
    {{"serve", refused_topic, "DynamicParam", "--count", "0"},
     "core_topic: --count must be at least 1"},
  };
  // Watch the domain: a refused command must not even join it.
  core_middleware::Participant watcher(loopback::options("watcher"));
  for (const auto & row : table) {
    const auto r = run(row.args);
    EXPECT_EQ(r.status, 2) << row.args[0] << " " << row.line << "\n" << r.err;
    EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto bad_domain = process({"echo", refused_topic, "RobotReport"}, "abc").finish();
  EXPECT_EQ(bad_domain.status, 2);
  EXPECT_NE(
    bad_domain.err.find("core_topic: ROS_DOMAIN_ID must be a domain id"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto & endpoint : watcher.discovered_endpoints()) {
    EXPECT_EQ(endpoint.topic.find("refused"), std::string::npos) << endpoint.topic;
  }
}

struct exchange
{
  const char * pub_side;
  const char * echo_side;
};

class pub_to_echo : public ::testing::TestWithParam<exchange>
{};

// The echo of a YAML file that pub sent is the same YAML.
TEST_P(pub_to_echo, GivesBackTheSameYaml)
{
  const auto * type = core_types::find_served_type("RobotReport");
  const auto sided = core_types::on_side(*type, core_types::side::c);
  core_middleware::message m(sided->middleware.storage);
  core_introspection::from_yaml(
    sided->fields, core_introspection::parse_values(robot_report_yaml), m.get());
  const std::string yaml = core_introspection::to_yaml(sided->fields, m.get());
  const std::string file = temp_path(std::string("report_") + GetParam().pub_side + ".yaml");
  std::ofstream(file) << yaml;
  const std::string topic = loopback::unique_name("pub_echo");

  process echo(
    {"echo", topic, "core/msg/RobotReport", "--count", "1", "--timeout", "30", "--side",
     GetParam().echo_side});
  const auto published = run(
    {"pub", topic, "core/msg/RobotReport", "--file", file, "--once", "--wait", "30", "--side",
     GetParam().pub_side});
  const auto echoed = echo.finish();
  std::remove(file.c_str());

  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.out, "");
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(echoed.out, yaml + "---\n");
}

INSTANTIATE_TEST_SUITE_P(
  BothDirections, pub_to_echo, ::testing::Values(exchange{"cpp", "c"}, exchange{"c", "cpp"}),
  [](const auto & info) {
    return std::string(info.param.pub_side) + "_to_" + info.param.echo_side;
  });

TEST(echo, HearsABestEffortPublisherWithoutQosOptions)
{
  const std::string topic = loopback::unique_name("best_effort");
  process publisher(
    {"pub", topic, "EventCore", "{flag_2: true}", "--rate", "20", "--times", "600",
     "--qos-reliability", "best_effort"});
  const auto echoed = run({"echo", topic, "EventCore", "--count", "2", "--timeout", "30"});
  publisher.signal(SIGINT);
  const auto published = publisher.finish();
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(
    echoed.out,
    "flag_1: false\nflag_2: true\nflag_3: false\nflag_4: false\nflag_5: false\n---\n"
    "flag_1: false\nflag_2: true\nflag_3: false\nflag_4: false\nflag_5: false\n---\n");
  EXPECT_EQ(published.status, 0) << published.err;
}

TEST(call, PrintsTheReplyAndServePrintsTheRequest)
{
  const std::string service = loopback::unique_name("dynamic_param");
  process server(
    {"serve", service, "core/srv/DynamicParam", "--count", "1", "--side", "cpp", "--reply",
     "{success: false, reason: 'kp too high'}"});
  const auto called = run(
    {"call", service, "DynamicParam", "{int_1: 7, wma_weights: [0.5]}", "--timeout", "30", "--side",
     "c"});
  const auto served = server.finish();
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out, "success: false\nreason: kp too high\n");
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.out.rfind("robot_motor_ids: []\n", 0), 0u) << served.out;
  EXPECT_NE(served.out.find("\nint_1: 7\nint_2: 0\n"), std::string::npos) << served.out;
  EXPECT_NE(served.out.find("\nwma_weights:\n- 0.5\nsafety_motor_rules: []\n"), std::string::npos);
  EXPECT_EQ(served.out.substr(served.out.size() - 4), "---\n");
}

TEST(call, WithNoServerSaysSoAndExitsOne)
{
  const auto r = run({"call", loopback::unique_name("nobody"), "DynamicParam", "--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("core_topic: no server for /nobody_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" answered within 1 s"), std::string::npos) << r.err;
}

TEST(echo, StopsWithStatusOneWhenNothingArrivesInTime)
{
  const auto r = run({"echo", loopback::unique_name("silent"), "RobotReport", "--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("core_topic: no message on /silent_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" within 1 s"), std::string::npos) << r.err;
}

TEST(echo, EndsCleanlyOnSigterm)
{
  core_middleware::Participant watcher(loopback::options("watcher"));
  const std::string topic = loopback::unique_name("stopped");
  process echo({"echo", topic, "RobotReport"});
  // Its reader is announced after the handlers are in place.
  const auto until = steady_clock::now() + loopback::wait_limit;
  const auto announced = [&]() {
    for (const auto & endpoint : watcher.discovered_endpoints()) {
      if (!endpoint.is_writer && endpoint.topic == core_middleware::dds_topic_name(topic)) {
        return true;
      }
    }
    return false;
  };
  while (!announced() && steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(announced());
  echo.signal(SIGTERM);
  const auto r = echo.finish(std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
