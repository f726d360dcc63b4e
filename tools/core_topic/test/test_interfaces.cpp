// type, find, service list/type/find against running publishers and servers on loopback;
// interface show and list; the bash completion as setup.bash installs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_types/definitions.hpp"
#include "loopback.hpp"
#include "process.hpp"

namespace
{

namespace mw = core_middleware;

std::function<bool(const result &)> shows(const std::string & text)
{
  return [text](const result & r) { return r.out.find(text) != std::string::npos; };
}

void stop(process & p)
{
  p.signal(SIGINT);
  p.finish();
}

TEST(topic_types, TypeAndFindNameTheTopicsOfAPublisherInEveryTypeForm)
{
  const std::string topic = loopback::unique_name("reports");
  process publisher({"pub", topic, "RobotReport", "--rate", "2", "--wait", "60"});
  const auto typed = run_until({"type", topic, "--spin-time", "0.5"}, shows("RobotReport"));
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, "core/msg/RobotReport\n");
  for (const std::string form : {"core/msg/RobotReport", "core/RobotReport", "RobotReport"}) {
    const auto found = run_until({"find", form, "--spin-time", "0.5"}, shows(topic));
    EXPECT_EQ(found.status, 0) << form << found.err;
    EXPECT_NE(found.out.find(topic + "\n"), std::string::npos) << form << ": " << found.out;
  }
  const auto counted = run({"find", "RobotReport", "-c", "--spin-time", "0.5"});
  EXPECT_GE(std::atoi(counted.out.c_str()), 1) << counted.out;
  const auto other = run({"find", "EventCore", "--spin-time", "0.5"});
  EXPECT_EQ(other.out.find(topic), std::string::npos) << other.out;
  stop(publisher);
}

TEST(topic_types, AForeignTypeIsShownAndFoundByItsFullName)
{
  mw::Participant participant(loopback::options("foreign publisher"));
  const std::string topic = loopback::unique_name("foreign");
  mw::Publication publication(
    participant, new mw::SerializedDataType("other_pkg::msg::dds_::Blob_"),
    mw::dds_topic_name(topic), mw::ros_default_qos);
  const auto typed = run_until({"type", topic, "--spin-time", "0.5"}, shows("Blob"));
  EXPECT_EQ(typed.out, "other_pkg/msg/Blob\n");
  const auto found = run_until({"find", "other_pkg/msg/Blob", "--spin-time", "0.5"}, shows(topic));
  EXPECT_EQ(found.out, topic + "\n");
  EXPECT_EQ(run({"find", "Blob", "--spin-time", "0.5"}).out, "");
}

TEST(topic_types, TypeOfATopicNobodyHasExitsWithOneAndPrintsNothing)
{
  const auto r = run({"type", loopback::unique_name("nobody"), "--spin-time", "0.3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(run({"type", "not a name"}).status, 2);
}

TEST(services, ListTypeAndFindShowAServerAndAClientWithoutAServer)
{
  const std::string served = loopback::unique_name("params");
  const std::string waiting = loopback::unique_name("unanswered");
  process server({"serve", served, "DynamicParam"});
  process client({"call", waiting, "DynamicParam", "--timeout", "60"});
  const auto both = [&](const result & r) {
    return r.out.find(served) != std::string::npos && r.out.find(waiting) != std::string::npos;
  };
  const auto typed = run_until({"service", "list", "-t", "--spin-time", "0.5"}, both);
  EXPECT_NE(typed.out.find(served + " [core/srv/DynamicParam]\n"), std::string::npos) << typed.out;
  EXPECT_NE(typed.out.find(waiting + " [core/srv/DynamicParam]\n"), std::string::npos) << typed.out;
  const auto plain = run_until({"service", "list", "--spin-time", "0.5"}, both);
  EXPECT_NE(plain.out.find(served + "\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find('['), std::string::npos) << plain.out;
  const auto counted = run({"service", "list", "-c", "--spin-time", "0.5"});
  EXPECT_GE(std::atoi(counted.out.c_str()), 2) << counted.out;

  const auto type = run_until({"service", "type", served, "--spin-time", "0.5"}, shows("core"));
  EXPECT_EQ(type.status, 0);
  EXPECT_EQ(type.out, "core/srv/DynamicParam\n");
  for (const std::string form : {"core/srv/DynamicParam", "core/DynamicParam", "DynamicParam"}) {
    const auto found = run_until({"service", "find", form, "--spin-time", "0.5"}, both);
    EXPECT_NE(found.out.find(served + "\n"), std::string::npos) << form << ": " << found.out;
    EXPECT_NE(found.out.find(waiting + "\n"), std::string::npos) << form << ": " << found.out;
  }
  // The service's topics are no topics of `type`, and a topic is no service.
  EXPECT_EQ(run({"type", served, "--spin-time", "0.5"}).status, 1);
  const auto unknown =
    run({"service", "type", loopback::unique_name("none"), "--spin-time", "0.3"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  stop(client);
  stop(server);
}

std::vector<std::string> lines_of(const std::string & text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(interface_show, OfAMessageWithoutNestedTypesIsItsDefinitionInEveryNameForm)
{
  for (const std::string form : {"core/msg/RobotReport", "core/RobotReport", "RobotReport"}) {
    const auto r = run({"interface", "show", form});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, *core_types::definition_of("core/msg/RobotReport")) << form;
  }
}

TEST(interface_show, NestsCommandUsersTypesThreeLevelsDeepATabAPiece)
{
  const auto r = run({"interface", "show", "core/msg/CommandUser"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "nav_msgs/Odometry odometry");
  EXPECT_NE(r.out.find("\n\tstd_msgs/Header header\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\t\tbuiltin_interfaces/Time stamp\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\t\t\tint32 sec\n\t\t\tuint32 nanosec\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nEventUser event\n\tbool flag_1\n"), std::string::npos) << r.out;
  // Nested types show no comments unless asked, and no blank lines.
  for (const auto & line : lines) {
    if (!line.empty() && line[0] == '\t') {
      EXPECT_EQ(line.find('#'), std::string::npos) << line;
    }
    EXPECT_FALSE(line.empty()) << r.out;
  }
  const auto all = run({"interface", "show", "CommandUser", "--all-comments"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("\t\t\tint32 sec\n"), std::string::npos) << all.out;
  const auto none = run({"interface", "show", "CommandUser", "--no-comments"});
  EXPECT_EQ(none.out, r.out);  // CommandUser itself has no comments
}

TEST(interface_show, OfTheServiceSeparatesRequestAndResponse)
{
  const auto r = run({"interface", "show", "DynamicParam"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto separator = r.out.find("\n---\n");
  ASSERT_NE(separator, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n---\n", separator + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("uint8[] robot_motor_ids\n", 0), 0u) << r.out;
  EXPECT_NE(
    r.out.find("core/MotorSafetyRule[] safety_motor_rules\n\tuint8 motor_id\n"), std::string::npos);
  EXPECT_EQ(r.out.substr(separator), "\n---\nbool success\nstring reason\n");
}

struct refusal
{
  std::vector<std::string> args;
  std::string line;
};

TEST(interface_show, RefusesWhatItCannotShow)
{
  const std::vector<refusal> refusals = {
    {{"interface", "show", "NoSuchType"}, "unknown interface 'NoSuchType'"},
    {{"interface", "show", "std_msgs/msg/RobotReport"}, "unknown interface"},
    {{"interface", "show", "-"}, "the passed value is empty"},  // standard input is /dev/null
    {{"interface", "show", "RobotReport", "--all-comments", "--no-comments"}, "excludes"},
    {{"interface"}, "A subcommand is required"},
  };
  for (const auto & refused : refusals) {
    const auto r = run(refused.args);
    EXPECT_EQ(r.status, 2) << refused.line;
    EXPECT_EQ(r.out, "") << refused.line;
    EXPECT_NE(r.err.find(refused.line), std::string::npos) << r.err;
  }
}

TEST(interface_list, ListsMessagesServicesAndActionsUnderTheirHeadings)
{
  const auto r = run({"interface", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "Messages:");
  EXPECT_EQ(lines.back(), "Actions:");
  EXPECT_NE(r.out.find("\nServices:\n    core/srv/DynamicParam\nActions:\n"), std::string::npos);
  for (const char * message :
       {"    core/msg/RobotReport\n", "    nav_msgs/msg/Odometry\n", "    std_msgs/msg/Header\n"}) {
    EXPECT_LT(r.out.find(message), r.out.find("Services:")) << message;
  }
  EXPECT_EQ(r.out.find("DynamicParam_Request"), std::string::npos);
  EXPECT_EQ(run({"interface", "list", "-s"}).out, "Services:\n    core/srv/DynamicParam\n");
  EXPECT_EQ(run({"interface", "list", "-a"}).out, "Actions:\n");
  const auto messages = run({"interface", "list", "-m"});
  EXPECT_EQ(messages.out, r.out.substr(0, r.out.find("Services:")));
}

// Sources the installed completion as setup.bash does, then asks it to complete the words, the
// last one being the word under the cursor; the replies, one per line.
std::vector<std::string> complete(const std::vector<std::string> & words)
{
  const std::string path = temp_path("complete.bash");
  {
    std::ofstream script(path);
    script << "source '" << CORE_TOPIC_LOCAL_SETUP << "' || exit 3\nCOMP_WORDS=(";
    for (const auto & word : words) {
      script << "'" << word << "' ";
    }
    script << ")\nCOMP_CWORD=" << words.size() - 1 << "\n_core_topic || exit 4\n"
           << "[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  }
  const std::string command =
    "ROS_DOMAIN_ID=" + std::to_string(loopback::test_domain()) + " bash '" + path + "'";
  FILE * pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
    out.append(buffer, n);
  }
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << command;
  std::remove(path.c_str());
  return lines_of(out);
}

bool has(const std::vector<std::string> & replies, const std::string & word)
{
  return std::find(replies.begin(), replies.end(), word) != replies.end();
}

struct completion_case
{
  std::vector<std::string> words;
  std::vector<std::string> offered;  // among the replies
  std::vector<std::string> not_offered;
};

TEST(completion, OffersCommandsSubcommandsFlagsAndTypesForTheWordUnderTheCursor)
{
  const std::vector<completion_case> cases = {
    {{"core_topic", "e"}, {"echo"}, {"pub", "list"}},
    {{"core_topic", ""}, {"echo", "pub", "call", "serve", "list", "interface", "service"}, {}},
    {{"core_topic", "echo", "--c"}, {"--count"}, {"--timeout", "--help"}},
    {{"core_topic", "echo", "-"}, {"--count", "--timeout", "--side", "--qos-profile"}, {}},
    {{"core_topic", "service", ""}, {"list", "type", "find"}, {"echo"}},
    {{"core_topic", "service", "list", "-"},
     {"-t", "--show-types", "--spin-time", "--count"},
     {"--qos-profile"}},
    {{"core_topic", "interface", "s"}, {"show"}, {"list"}},
    {{"core_topic", "echo", "/x", ""}, {"core/msg/RobotReport", "core/msg/CommandUser"}, {}},
    {{"core_topic", "echo", "/x", "core/msg/R"}, {"core/msg/RobotReport"}, {"core/msg/EventCore"}},
    {{"core_topic", "echo", "--count", "3", "/x", "core/msg/Ev"},
     {"core/msg/EventCore", "core/msg/EventUser"},
     {"core/msg/RobotReport"}},
    {{"core_topic", "call", "/x", "core/srv/"}, {"core/srv/DynamicParam"}, {"core/msg/EventCore"}},
    {{"core_topic", "interface", "show", "nav"}, {"nav_msgs/msg/Odometry"}, {"Messages:"}},
    // A flag whose help notes what it excludes takes no value: the type still follows it.
    {{"core_topic", "interface", "show", "--all-comments", "nav"}, {"nav_msgs/msg/Odometry"}, {}},
    {{"core_topic", "find", "core/msg/Co"}, {"core/msg/CommandCore"}, {}},
  };
  for (const auto & c : cases) {
    const auto replies = complete(c.words);
    std::string shown;
    for (const auto & reply : replies) {
      shown += reply + " ";
      EXPECT_EQ(reply.rfind(c.words.back(), 0), 0u) << reply << " for " << c.words.back();
    }
    for (const auto & word : c.offered) {
      EXPECT_TRUE(has(replies, word)) << word << " not in: " << shown;
    }
    for (const auto & word : c.not_offered) {
      EXPECT_FALSE(has(replies, word)) << word << " in: " << shown;
    }
  }
}

TEST(completion, OffersTheTopicsAndServicesThatDiscoveryFinds)
{
  const std::string topic = loopback::unique_name("completed");
  const std::string service = loopback::unique_name("completed_params");
  process publisher({"pub", topic, "EventCore", "--rate", "2", "--wait", "60"});
  process server({"serve", service, "DynamicParam"});
  const auto until = steady_clock::now() + loopback::wait_limit;
  std::vector<std::string> topics;
  std::vector<std::string> services;
  do {
    topics = complete({"core_topic", "echo", "/"});
    services = complete({"core_topic", "call", ""});
  } while ((!has(topics, topic) || !has(services, service)) && steady_clock::now() < until);
  EXPECT_TRUE(has(topics, topic));
  EXPECT_FALSE(has(topics, service));
  EXPECT_TRUE(has(services, service));
  EXPECT_FALSE(has(services, topic));
  stop(server);
  stop(publisher);
}

}  // namespace
