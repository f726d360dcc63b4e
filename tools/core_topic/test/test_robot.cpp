// The commands on a robot's configuration: meeting through a discovery server only, the graph
// commands seeing what the server knows, a Fast DDS profile refused or ignored, localhost only.
// The test process makes no participant; its commands inherit the variables it sets.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery_server.hpp"
#include "process.hpp"

namespace
{

// Sets a variable for the commands started while it lives.
class scoped_variable
{
public:
  scoped_variable(const char * name, const std::string & value) : name_(name)
  {
    setenv(name, value.c_str(), 1);
  }
  ~scoped_variable() { unsetenv(name_); }
  scoped_variable(const scoped_variable &) = delete;
  scoped_variable & operator=(const scoped_variable &) = delete;

private:
  const char * name_;
};

std::vector<std::string> publishing(const std::string & topic)
{
  return {"pub", topic, "RobotReport", "{robot_state: 3}", "--times", "200", "--rate", "10"};
}

}  // namespace

// pub and echo meet through the server the variable names, and not when it names a port where
// no server listens, though both run on loopback.
TEST(robot, PubAndEchoMeetOnlyThroughTheServer)
{
  SKIP_WITHOUT_SERVER();
  discovery_server server(own_server_port(10));
  ASSERT_TRUE(server.running());
  struct pair_case
  {
    const char * name;
    std::string servers;
    bool meet;
  };
  const std::vector<pair_case> cases = {
    {"the server", server.address(), true},
    {"a port where no server listens", "127.0.0.1:" + std::to_string(own_server_port(11)), false},
  };
  int index = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    scoped_variable servers("ROS_DISCOVERY_SERVER", c.servers);
    const std::string topic = "/through_server_" + std::to_string(index++);
    process publisher(publishing(topic));
    const auto echoed =
      run({"echo", topic, "RobotReport", "--count", "1", "--timeout", c.meet ? "20" : "4"});
    publisher.signal(SIGINT);
    publisher.finish();
    if (c.meet) {
      EXPECT_EQ(echoed.status, 0) << echoed.err;
      EXPECT_NE(echoed.out.find("robot_state: 3"), std::string::npos) << echoed.out;
    } else {
      EXPECT_EQ(echoed.status, 1);
      EXPECT_EQ(echoed.out, "");
    }
  }
}

// list, info and record --all see a topic that another client publishes, which a plain client
// of the server would never hear of.
TEST(robot, GraphCommandsSeeWhatTheServerKnows)
{
  SKIP_WITHOUT_SERVER();
  discovery_server server(own_server_port(12));
  ASSERT_TRUE(server.running());
  scoped_variable servers("ROS_DISCOVERY_SERVER", server.address());
  const std::string topic = "/seen_through_server";
  process publisher(publishing(topic));

  const auto listed = run({"list", "-t"});
  EXPECT_NE(listed.out.find(topic + " [core/msg/RobotReport]\n"), std::string::npos)
    << listed.out << listed.err;
  const auto info = run({"info", topic});
  EXPECT_EQ(info.out, "Type: core/msg/RobotReport\nPublisher count: 1\nSubscription count: 0\n")
    << info.err;

  const std::string bag = temp_path("server_bag");
  process recorder({"record", "-o", bag, "--all"});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  recorder.signal(SIGINT);
  const auto recorded = recorder.finish();
  publisher.signal(SIGINT);
  publisher.finish();
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_NE(recorded.err.find(" on 1 topic into " + bag), std::string::npos) << recorded.err;
  EXPECT_EQ(recorded.err.find("recorded 0 messages"), std::string::npos) << recorded.err;
  std::filesystem::remove_all(bag);
}

// A profile that does not parse is refused with --network, with Fast DDS's reason, before
// anything is sent; loopback mode says once that it ignores it and runs.
TEST(robot, BrokenProfileIsRefusedWithTheNetworkAndIgnoredWithout)
{
  const std::string file = temp_path("broken_profile.xml");
  std::ofstream(file) << "<profiles><participant profile_name=\"x\"><rtps><bogus/></rtps>"
                         "</participant></profiles>";
  scoped_variable profiles("FASTRTPS_DEFAULT_PROFILES_FILE", file);

  const auto refused = run({"list", "--network"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
    refused.err.rfind(
      "core_topic: cannot use the Fast DDS profiles in " + file +
        ": Invalid element found into 'rtpsParticipantAttributesType'. Name: bogus",
      0),
    0u)
    << refused.err;

  const auto ignored = run({"list", "--spin-time", "0.3"});
  EXPECT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_EQ(
    ignored.err, "core_topic: loopback mode ignores the Fast DDS profiles in " + file +
                   " (they apply with --network)\n");
  std::remove(file.c_str());
}

// ROS_LOCALHOST_ONLY=1 keeps loopback even with --network, and says so once; a ROS_SUPER_CLIENT
// that is neither true nor false is refused.
TEST(robot, EnvironmentVariablesAreReadAsHumbleReadsThem)
{
  {
    scoped_variable localhost("ROS_LOCALHOST_ONLY", "1");
    const auto listed = run({"list", "--network", "--spin-time", "0.3"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(
      listed.err,
      "core_topic: ROS_LOCALHOST_ONLY=1: staying on loopback (127.0.0.1) despite --network\n");
  }
  {
    scoped_variable super("ROS_SUPER_CLIENT", "yes");
    const auto listed = run({"list", "--spin-time", "0.3"});
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.err, "core_topic: ROS_SUPER_CLIENT must be TRUE or FALSE, not 'yes'\n");
  }
  {
    scoped_variable servers("ROS_DISCOVERY_SERVER", "192.0.2.7:11811");
    const auto listed = run({"list", "--spin-time", "0.3"});
    EXPECT_EQ(listed.status, 2);
    EXPECT_NE(listed.err.find("give --network"), std::string::npos) << listed.err;
  }
}
