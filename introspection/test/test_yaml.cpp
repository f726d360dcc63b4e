// YAML of messages of either language, through their introspection type supports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/msg/detail/command_user__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/command_user__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/detail/joint_safety__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/joint_safety__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/robot_report__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/robot_report.h"
#include "core_introspection/yaml.hpp"

namespace
{

using core_introspection::type_description;

#define HANDLE(LANG, TYPE)                                    \
  ROSIDL_TYPESUPPORT_INTERFACE__MESSAGE_SYMBOL_NAME(          \
    rosidl_typesupport_introspection_##LANG, core, msg, TYPE) \
  ()

// A message in memory that starts out as garbage, as a reused allocation would.
class held
{
public:
  explicit held(const type_description & type)
  : type_(type), memory_(new unsigned char[type.size()])
  {
    std::memset(memory_.get(), 0xa5, type.size());
    type_.init(memory_.get());
  }
  ~held() { type_.fini(memory_.get()); }
  void * get() { return memory_.get(); }

private:
  const type_description & type_;
  std::unique_ptr<unsigned char[]> memory_;
};

std::string round_trip(const type_description & type, const std::string & yaml)
{
  held m(type);
  core_introspection::from_yaml(type, core_introspection::parse_values(yaml), m.get());
  return core_introspection::to_yaml(type, m.get());
}

struct language
{
  const char * name;
  const rosidl_message_type_support_t * (*robot_report)();
  const rosidl_message_type_support_t * (*joint_safety)();
  const rosidl_message_type_support_t * (*command_user)();
};

const language languages[] = {
  {"c", [] { return HANDLE(c, RobotReport); }, [] { return HANDLE(c, JointSafety); },
   [] { return HANDLE(c, CommandUser); }},
  {"cpp", [] { return HANDLE(cpp, RobotReport); }, [] { return HANDLE(cpp, JointSafety); },
   [] { return HANDLE(cpp, CommandUser); }},
};

class both_languages : public ::testing::TestWithParam<language>
{};

TEST_P(both_languages, NamesTheTypeInRosForm)
{
  EXPECT_EQ(type_description(GetParam().robot_report()).name(), "core/msg/RobotReport");
  EXPECT_EQ(type_description(GetParam().command_user()).name(), "core/msg/CommandUser");
}

struct float_case
{
  float value;
  const char * text;
};

// The shortest text that reads back to the same float32, still a float to every YAML reader.
TEST_P(both_languages, WritesFloat32InItsShortestForm)
{
  const type_description type(GetParam().joint_safety());
  const float_case table[] = {
    {0.1f, "0.1"},
    {1.f, "1.0"},
    {-0.f, "-0.0"},
    {1e-6f, "1.0e-06"},
    {16777216.f, "16777216.0"},
    {std::numeric_limits<float>::max(), "3.4028235e+38"},
    {std::numeric_limits<float>::denorm_min(), "1.0e-45"},
    {std::numeric_limits<float>::infinity(), ".inf"},
    {-std::numeric_limits<float>::infinity(), "-.inf"},
  };
  for (const auto & row : table) {
    const std::string yaml = std::string("float_1: ") + row.text + "\n";
    EXPECT_EQ(round_trip(type, yaml), yaml + "float_2: 0.0\nfloat_3: 0.0\nfloat_4: 0.0\n");
    held m(type);
    core_introspection::from_yaml(type, core_introspection::parse_values(yaml), m.get());
    const float read = *static_cast<const float *>(m.get());  // float_1 leads in both layouts
    EXPECT_EQ(std::memcmp(&read, &row.value, sizeof(float)), 0) << row.text;
  }
  EXPECT_EQ(round_trip(type, "{float_1: .nan}").substr(0, 14), "float_1: .nan\n");
}

struct string_case
{
  std::string value;
  const char * text;  // as written after "robot_state_name: "
};

// Plain where every reader takes the text back as this string, quoted otherwise.
TEST_P(both_languages, QuotesStringsThatWouldReadAsSomethingElse)
{
  const type_description type(GetParam().robot_report());
  const string_case table[] = {
    {"standing", "standing"},
    {"", "''"},
    {"12", "'12'"},
    {"-4.7", "'-4.7'"},
    {".5", "'.5'"},
    {"true", "'true'"},
    {"null", "'null'"},
    {"~", "'~'"},
    {"it's", "it's"},
    {"'quoted'", "'''quoted'''"},
    {"a: b", "'a: b'"},
    {"x #y", "'x #y'"},
    {"#x", "'#x'"},
    {"- x", "'- x'"},
    {" lead", "' lead'"},
    {"überhitzt ✓", "überhitzt ✓"},
    {"two\nlines\t\"q\"", "\"two\\nlines\\t\\\"q\\\"\""},
  };
  for (const auto & row : table) {
    YAML::Node values;
    values["robot_state_name"] = row.value;
    held m(type);
    core_introspection::from_yaml(type, values, m.get());
    const std::string yaml = core_introspection::to_yaml(type, m.get());
    const std::string line = std::string("robot_state_name: ") + row.text + "\n";
    EXPECT_NE(yaml.find(line), std::string::npos) << row.text << "\n" << yaml;
    EXPECT_EQ(round_trip(type, yaml), yaml) << row.text;
    EXPECT_EQ(YAML::Load(yaml)["robot_state_name"].as<std::string>(), row.value);
  }
}

// Nested messages as nested mappings, fixed arrays and sequences as block lists, empty ones as [].
TEST_P(both_languages, WritesNestedMessagesAndListsAsEchoDoes)
{
  const type_description type(GetParam().command_user());
  const std::string yaml = round_trip(
    type,
    "{odometry: {header: {stamp: {sec: -3}, frame_id: odom}, pose: {covariance: "
    "[1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
    "0, 0, 0, 0, 0, 0, 0.5]}}, event: {flag_3: true}}");
  EXPECT_EQ(
    yaml.rfind(
      "odometry:\n  header:\n    stamp:\n      sec: -3\n      nanosec: 0\n"
      "    frame_id: odom\n  child_frame_id: ''\n  pose:\n    pose:\n      position:\n"
      "        x: 0.0\n",
      0),
    0u)
    << yaml;
  EXPECT_NE(yaml.find("    covariance:\n    - 1.0\n    - 0.0\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("    - 0.5\n  twist:\n"), std::string::npos) << yaml;
  EXPECT_NE(
    yaml.find("event:\n  flag_1: false\n  flag_2: false\n  flag_3: true\n"), std::string::npos);

  const type_description report(GetParam().robot_report());
  const std::string lists = round_trip(report, "{motor_pattern: [a, ''], height_map: []}");
  EXPECT_NE(lists.find("\nmotor_pattern:\n- a\n- ''\nmotor_pattern_ok: []\n"), std::string::npos)
    << lists;
  EXPECT_NE(lists.find("\nheight_map: []\n"), std::string::npos);
}

// Fields not given keep their values; the rest of a message starts at its defaults even in
// memory that held something else.
TEST_P(both_languages, StartsFromDefaultsAndSetsOnlyTheGivenFields)
{
  const type_description type(GetParam().robot_report());
  held m(type);
  const std::string defaults = core_introspection::to_yaml(type, m.get());
  EXPECT_NE(
    defaults.find("robot_state: 0\nrobot_state_name: ''\nflag_1: false\nbyte_1: 0\n"),
    std::string::npos)
    << defaults;
  core_introspection::from_yaml(type, core_introspection::parse_values("{byte_1: 7}"), m.get());
  core_introspection::from_yaml(type, core_introspection::parse_values("{flag_1: true}"), m.get());
  core_introspection::from_yaml(type, core_introspection::parse_values(""), m.get());
  std::string expected = defaults;
  expected.replace(expected.find("flag_1: false\nbyte_1: 0"), 23, "flag_1: true\nbyte_1: 7");
  EXPECT_EQ(core_introspection::to_yaml(type, m.get()), expected);
}

TEST_P(both_languages, ListsReplaceTheWholeSequence)
{
  const type_description type(GetParam().robot_report());
  held m(type);
  core_introspection::from_yaml(
    type, core_introspection::parse_values("{dof_pos: [1, 2, 3]}"), m.get());
  core_introspection::from_yaml(type, core_introspection::parse_values("{dof_pos: [4]}"), m.get());
  EXPECT_NE(
    core_introspection::to_yaml(type, m.get()).find("\ndof_pos:\n- 4.0\ndof_vel: []\n"),
    std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
  CAndCpp, both_languages, ::testing::ValuesIn(languages),
  [](const auto & info) { return std::string(info.param.name); });

TEST(type_description, RefusesAHandleWithoutIntrospection)
{
  const rosidl_message_type_support_t other = {
    "rosidl_typesupport_fastrtps_c", nullptr, get_message_typesupport_handle_function};
  EXPECT_THROW(type_description{&other}, std::invalid_argument);
  EXPECT_THROW(type_description{nullptr}, std::invalid_argument);
}

}  // namespace
