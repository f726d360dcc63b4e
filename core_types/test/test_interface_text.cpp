// interface show and interface list over small definitions of the test's own and over the
// carried ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core_types/definitions.hpp"
#include "core_types/interface_text.hpp"

namespace
{

using core_types::shown_comments;

struct line_case
{
  std::string line;
  bool kept;
  std::string shown;
};

class lines_without_comments : public ::testing::TestWithParam<line_case>
{};

TEST_P(lines_without_comments, AreJudgedOneByOneAsRos2HumbleParsesThem)
{
  const auto shown = core_types::without_comments(GetParam().line);
  EXPECT_EQ(shown.kept, GetParam().kept) << GetParam().line;
  if (GetParam().kept) {
    EXPECT_EQ(shown.text, GetParam().shown) << GetParam().line;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, lines_without_comments,
  ::testing::Values(
    line_case{"int32 x", true, "int32 x"}, line_case{"", false, ""},
    line_case{"# a comment", false, ""}, line_case{"#a comment", false, ""},
    line_case{"## two marks", false, ""}, line_case{"float64 x  # the x", true, "float64 x"},
    line_case{"float64 x #the x", true, "float64 x"},
    line_case{"float64 x 0.5 # default", true, "float64 x 0.5"},
    line_case{"uint8 OK=0 # a constant's", true, "uint8 OK=0"},
    line_case{"string s # has # two", true, "string s"},
    line_case{"float32 v # [V] voltage", true, "float32 v"}, line_case{"---", true, "---"},
    // What ros2 Humble lets through: comments that its parser does not count as comments.
    line_case{"#", true, "#"}, line_case{"# [m]", true, "# [m]"},
    line_case{"  # indented", true, "  # indented"}, line_case{"int32 x #", true, "int32 x #"},
    line_case{"float64 x # [m]", true, "float64 x # [m]"},
    line_case{"float64 x # [m] [s]", true, "float64 x"}));

// A message of three levels, with comments, blank lines and a trailing comment at each.
const std::map<std::string, std::string> fixture = {
  {"pkg/msg/Top", "# top's comment\n\nLevel1 one  # first\n---\nint32 after\n"},
  {"pkg/msg/Level1", "# level 1\nother/Level2[] two\n\nbool flag # kept field\n"},
  {"other/msg/Level2", "#\nint8 deepest # deep\n"},
  {"pkg/msg/NoNewline", "int32 x"},
};

std::string show(const std::string & name, shown_comments comments)
{
  return core_types::interface_show(name, comments, [](const std::string & n) {
    const auto found = fixture.find(n);
    return found == fixture.end() ? nullptr : &found->second;
  });
}

TEST(interface_show, NestsEachTypeAfterItsFieldATabDeeperPerLevel)
{
  EXPECT_EQ(
    show("pkg/msg/Top", shown_comments::top_level),
    "# top's comment\n"
    "\n"
    "Level1 one  # first\n"
    "\tother/Level2[] two\n"
    "\t\t#\n"
    "\t\tint8 deepest\n"
    "\tbool flag\n"
    "---\n"
    "int32 after\n");
}

TEST(interface_show, AllCommentsKeepsTheNestedOnesWithTheirBlankLinesUnindented)
{
  EXPECT_EQ(
    show("pkg/msg/Top", shown_comments::all),
    "# top's comment\n"
    "\n"
    "Level1 one  # first\n"
    "\t# level 1\n"
    "\tother/Level2[] two\n"
    "\t\t#\n"
    "\t\tint8 deepest # deep\n"
    "\n"
    "\tbool flag # kept field\n"
    "---\n"
    "int32 after\n");
}

TEST(interface_show, NoCommentsDropsThemAndBlankLinesAtEveryLevel)
{
  EXPECT_EQ(
    show("pkg/msg/Top", shown_comments::none),
    "Level1 one\n"
    "\tother/Level2[] two\n"
    "\t\t#\n"
    "\t\tint8 deepest\n"
    "\tbool flag\n"
    "---\n"
    "int32 after\n");
}

TEST(interface_show, EndsTheLastLineAndShowsNothingOfAnUnknownName)
{
  EXPECT_EQ(show("pkg/msg/NoNewline", shown_comments::top_level), "int32 x\n");
  EXPECT_EQ(show("pkg/msg/Missing", shown_comments::top_level), "");
  EXPECT_EQ(core_types::interface_show("core/msg/Missing", shown_comments::all), "");
}

TEST(interface_show, OfTheServiceShowsRequestThenResponseWithTheNestedRules)
{
  const std::string shown =
    core_types::interface_show("core/srv/DynamicParam", shown_comments::top_level);
  const auto separator = shown.find("\n---\n");
  ASSERT_NE(separator, std::string::npos) << shown;
  EXPECT_NE(
    shown.find("core/MotorSafetyRule[] safety_motor_rules\n\tuint8 motor_id\n"), std::string::npos);
  EXPECT_NE(shown.find("\tJointSafety joint_safety\n\t\tfloat32 float_1\n"), std::string::npos);
  EXPECT_LT(shown.find("core/ImuSafetyRule[] safety_imu_rules\n\tint32 int_1\n"), separator);
  EXPECT_EQ(shown.substr(separator), "\n---\nbool success\nstring reason\n");
}

struct name_case
{
  std::string given;
  std::string named;
};

class interface_names : public ::testing::TestWithParam<name_case>
{};

TEST_P(interface_names, TakeTheFullNameThePackageAndNameOrTheBareName)
{
  EXPECT_EQ(core_types::interface_named(GetParam().given), GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(
  Table, interface_names,
  ::testing::Values(
    name_case{"core/msg/RobotReport", "core/msg/RobotReport"},
    name_case{"core/RobotReport", "core/msg/RobotReport"},
    name_case{"RobotReport", "core/msg/RobotReport"},
    name_case{"core/DynamicParam", "core/srv/DynamicParam"},
    name_case{"DynamicParam", "core/srv/DynamicParam"},
    name_case{"nav_msgs/Odometry", "nav_msgs/msg/Odometry"},
    name_case{"Odometry", "nav_msgs/msg/Odometry"},
    name_case{"core/srv/DynamicParam_Request", "core/srv/DynamicParam_Request"},
    name_case{"core/msg/Missing", ""}, name_case{"Missing", ""}, name_case{"a/b/c/d", ""},
    name_case{"std_msgs/RobotReport", ""}, name_case{"", ""}));

TEST(carried_interfaces, ListEveryMessageAndServiceInOrderButNotAServicesOwnMessages)
{
  const auto names = core_types::carried_interfaces();
  std::vector<std::string> messages;
  std::vector<std::string> services;
  for (const auto & [name, text] : core_types::definitions()) {
    if (name.find("/msg/") != std::string::npos) {
      messages.push_back(name);
    }
  }
  EXPECT_EQ(names.messages, messages);
  EXPECT_EQ(names.services, std::vector<std::string>{"core/srv/DynamicParam"});
  EXPECT_TRUE(names.actions.empty());
  for (const char * expected :
       {"core/msg/RobotReport", "nav_msgs/msg/Odometry", "builtin_interfaces/msg/Time",
        "std_msgs/msg/Header"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end()) << expected;
  }
}

}  // namespace
