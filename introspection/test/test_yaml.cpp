// YAML of messages of either language, through their introspection type supports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/msg/detail/command_core__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/command_core__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/detail/command_user__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/command_user__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/detail/joint_safety__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/joint_safety__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_introspection_c.h"
#include "core/msg/detail/robot_report__rosidl_typesupport_introspection_cpp.hpp"
#include "core/msg/robot_report.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_introspection_c.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_introspection_cpp.hpp"
#include "core_introspection/yaml.hpp"

namespace
{

using core_introspection::type_description;

#define HANDLE(LANG, TYPE)                                    \
  ROSIDL_TYPESUPPORT_INTERFACE__MESSAGE_SYMBOL_NAME(          \
    rosidl_typesupport_introspection_##LANG, core, msg, TYPE) \
  ()
#define REQUEST_HANDLE(LANG)                                                  \
  ROSIDL_TYPESUPPORT_INTERFACE__MESSAGE_SYMBOL_NAME(                          \
    rosidl_typesupport_introspection_##LANG, core, srv, DynamicParam_Request) \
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
  const rosidl_message_type_support_t * (*command_core)();
  const rosidl_message_type_support_t * (*request)();
};

const language languages[] = {
  {"c", [] { return HANDLE(c, RobotReport); }, [] { return HANDLE(c, JointSafety); },
   [] { return HANDLE(c, CommandUser); }, [] { return HANDLE(c, CommandCore); },
   [] { return REQUEST_HANDLE(c); }},
  {"cpp", [] { return HANDLE(cpp, RobotReport); }, [] { return HANDLE(cpp, JointSafety); },
   [] { return HANDLE(cpp, CommandUser); }, [] { return HANDLE(cpp, CommandCore); },
   [] { return REQUEST_HANDLE(cpp); }},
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

// YAML 1.1's booleans, which ros2 reads values with; other words and quoted ones are refused.
TEST_P(both_languages, ReadsTheBooleansOfYaml11)
{
  const type_description type(GetParam().robot_report());
  const char * const truths[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"};
  const char * const lies[] = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};
  for (const char * word : truths) {
    EXPECT_NE(
      round_trip(type, std::string("{flag_1: ") + word + "}").find("\nflag_1: true\n"),
      std::string::npos)
      << word;
  }
  for (const char * word : lies) {
    EXPECT_NE(
      round_trip(type, std::string("{flag_1: true, flag_2: ") + word + "}")
        .find("\nflag_2: false\n"),
      std::string::npos)
      << word;
  }
  for (const char * word : {"y", "n", "1", "0", "tRUE", "yES", "oN", "'yes'", "\"on\"", "[]"}) {
    EXPECT_THROW(
      round_trip(type, std::string("{flag_1: ") + word + "}"), core_introspection::yaml_error)
      << word;
  }
  EXPECT_THROW(
    round_trip(type, "{motor_pattern_ok: [yes, maybe]}"), core_introspection::yaml_error);
  EXPECT_NE(
    round_trip(type, "{motor_pattern_ok: [yes, Off, ON]}")
      .find("\nmotor_pattern_ok:\n- true\n- false\n- true\n"),
    std::string::npos);
}

struct shown_case
{
  const char * what;
  core_introspection::emit_options options;
  std::string yaml;
};

// ros2's --truncate-length, --no-arr, --no-str and --flow-style, on a fixed array, a nested
// message, strings and sequences.
TEST_P(both_languages, ShowsWhatTheEchoOptionsAsk)
{
  using options = core_introspection::emit_options;
  const type_description command(GetParam().command_core());
  held c(command);
  core_introspection::from_yaml(
    command,
    core_introspection::parse_values(
      "{values: [0.5, 1, 2, 3, 4, 5, 6, 7], event: {flag_2: yes}, byte_1: 7}"),
    c.get());
  const std::string event =
    "event:\n  flag_1: false\n  flag_2: true\n  flag_3: false\n  flag_4: false\n  flag_5: "
    "false\nbyte_1: 7\n";
  options flow;
  flow.flow_style = true;
  options cut_two;
  cut_two.truncate_length = 2;
  options cut_none;
  cut_none.truncate_length = 0;
  options no_arr;
  no_arr.no_arr = true;
  options flow_cut = flow;
  flow_cut.truncate_length = 2;
  options long_enough;
  long_enough.truncate_length = 8;
  const shown_case commands[] = {
    {"plain", {}, "values:\n- 0.5\n- 1.0\n- 2.0\n- 3.0\n- 4.0\n- 5.0\n- 6.0\n- 7.0\n" + event},
    {"cut at 2", cut_two, "values:\n- 0.5\n- 1.0\n- '...'\n" + event},
    {"cut at 0", cut_none, "values:\n- '...'\n" + event},
    {"cut at the length", long_enough,
     "values:\n- 0.5\n- 1.0\n- 2.0\n- 3.0\n- 4.0\n- 5.0\n- 6.0\n- 7.0\n" + event},
    {"no arrays", no_arr, "values: '<array type: float[8]>'\n" + event},
    {"flow", flow, "values: [0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]\n" + event},
    {"flow cut", flow_cut, "values: [0.5, 1.0, '...']\n" + event},
  };
  for (const auto & row : commands) {
    EXPECT_EQ(core_introspection::to_yaml(command, c.get(), row.options), row.yaml) << row.what;
  }

  const type_description report(GetParam().robot_report());
  held r(report);
  core_introspection::from_yaml(
    report,
    core_introspection::parse_values("{robot_state_name: standing, motor_pattern: [ab, '', 'a,b', "
                                     "überhitzt], dof_pos: [1, 2, 3]}"),
    r.get());
  options no_str;
  no_str.no_str = true;
  const std::string strings = core_introspection::to_yaml(report, r.get(), no_str);
  EXPECT_NE(strings.find("robot_state_name: '<string length: <8>>'\n"), std::string::npos);
  EXPECT_NE(strings.find("\nerror_reason: '<string length: <0>>'\n"), std::string::npos);
  EXPECT_NE(
    strings.find("\nmotor_pattern:\n- '<string length: <2>>'\n- '<string length: <0>>'\n- "
                 "'<string length: <3>>'\n- '<string length: <9>>'\nmotor_pattern_ok: []\n"),
    std::string::npos)
    << strings;
  const std::string lists = core_introspection::to_yaml(report, r.get(), no_arr);
  EXPECT_NE(lists.find("\nvalues: '<array type: float[8]>'\n"), std::string::npos);
  EXPECT_NE(
    lists.find("\nmotor_pattern: '<sequence type: string, length: 4>'\n"), std::string::npos);
  EXPECT_NE(
    lists.find("\nmotor_pattern_ok: '<sequence type: boolean, length: 0>'\n"), std::string::npos);
  EXPECT_NE(lists.find("\ndof_pos: '<sequence type: float, length: 3>'\n"), std::string::npos);
  const std::string cut = core_introspection::to_yaml(report, r.get(), cut_two);
  EXPECT_NE(cut.find("robot_state_name: st...\n"), std::string::npos) << cut;
  EXPECT_NE(cut.find("\nmotor_pattern:\n- ab\n- ''\n- '...'\n"), std::string::npos) << cut;
  options cut_eight;
  cut_eight.truncate_length = 8;
  cut_eight.flow_style = true;
  const std::string flowing = core_introspection::to_yaml(report, r.get(), cut_eight);
  // Characters, not bytes, and quotes where a flow list needs them.
  EXPECT_NE(flowing.find("\nmotor_pattern: [ab, '', 'a,b', überhitz...]\n"), std::string::npos)
    << flowing;
  EXPECT_NE(flowing.find("\nmotor_pattern_ok: []\n"), std::string::npos);
  for (const auto & yaml : {strings, lists, cut, flowing}) {
    EXPECT_NO_THROW(YAML::Load(yaml)) << yaml;
  }

  const type_description request(GetParam().request());
  held q(request);
  core_introspection::from_yaml(
    request,
    core_introspection::parse_values("{safety_motor_rules: [{motor_id: 1}, {motor_id: 2}]}"),
    q.get());
  const std::string rules = core_introspection::to_yaml(request, q.get(), flow);
  EXPECT_NE(
    rules.find("\nsafety_motor_rules: [{motor_id: 1, joint_safety: {float_1: 0.0, float_2: 0.0, "
               "float_3: 0.0, float_4: 0.0}}, {motor_id: 2, joint_safety: {float_1: 0.0, "
               "float_2: 0.0, float_3: 0.0, float_4: 0.0}}]\nsafety_imu_rules: []\n"),
    std::string::npos)
    << rules;
  EXPECT_NE(
    core_introspection::to_yaml(request, q.get(), no_arr)
      .find("\nsafety_motor_rules: '<sequence type: core/msg/MotorSafetyRule, length: 2>'\n"),
    std::string::npos);
}

// A string that is only a document marker, or starts with one, is quoted: plain it would end the
// document.
TEST_P(both_languages, QuotesDocumentMarkers)
{
  const type_description type(GetParam().robot_report());
  for (const std::string text : {"...", "---", "... and more", "--- x"}) {
    YAML::Node values;
    values["robot_state_name"] = text;
    held m(type);
    core_introspection::from_yaml(type, values, m.get());
    const std::string yaml = core_introspection::to_yaml(type, m.get());
    EXPECT_NE(yaml.find("robot_state_name: '" + text + "'\n"), std::string::npos) << yaml;
  }
}

// --csv: every field in order, lists and nested messages flattened, strings bare, booleans as
// Python writes them; after --truncate-length elements a list ends with "...".
TEST_P(both_languages, WritesCsvAsEchoDoes)
{
  using options = core_introspection::emit_options;
  const type_description command(GetParam().command_core());
  held c(command);
  core_introspection::from_yaml(
    command,
    core_introspection::parse_values(
      "{values: [0.5, 1, 2, 3, 4, 5, 6, .inf], event: {flag_2: true}, byte_1: 7}"),
    c.get());
  options cut;
  cut.truncate_length = 2;
  options no_arr;
  no_arr.no_arr = true;
  EXPECT_EQ(
    core_introspection::to_csv(command, c.get()),
    "0.5,1.0,2.0,3.0,4.0,5.0,6.0,inf,False,True,False,False,False,7");
  EXPECT_EQ(
    core_introspection::to_csv(command, c.get(), cut),
    "0.5,1.0,...,False,True,False,False,False,7");
  EXPECT_EQ(
    core_introspection::to_csv(command, c.get(), no_arr),
    "<array type: float[8]>,False,True,False,False,False,7");

  const type_description request(GetParam().request());
  held q(request);
  core_introspection::from_yaml(
    request,
    core_introspection::parse_values("{robot_motor_ids: [3, 4], safety_motor_rules: [{motor_id: 1, "
                                     "joint_safety: {float_2: 0.5}}]}"),
    q.get());
  const std::string line = core_introspection::to_csv(request, q.get());
  EXPECT_EQ(line.rfind("3,4,,,,0,0,0,0,0,0,0,0,0.0,0.0,0.0,0.0,", 0), 0u) << line;
  // Empty lists leave their places empty: wma_weights before the rule, safety_imu_rules after.
  EXPECT_EQ(line.substr(line.size() - 20), ",,1,0.0,0.5,0.0,0.0,") << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);

  const type_description report(GetParam().robot_report());
  held r(report);
  core_introspection::from_yaml(
    report,
    core_introspection::parse_values("{robot_state_name: standing, motor_pattern: [ab, xyz]}"),
    r.get());
  options no_str;
  no_str.no_str = true;
  EXPECT_EQ(
    core_introspection::to_csv(report, r.get())
      .rfind("0,standing,False,0,0,,False,False,False,", 0),
    0u);
  EXPECT_EQ(
    core_introspection::to_csv(report, r.get(), no_str)
      .rfind("0,<string length: <8>>,False,0,0,<string length: <0>>,", 0),
    0u);
  EXPECT_NE(core_introspection::to_csv(report, r.get(), cut).find(",st...,"), std::string::npos);
  EXPECT_NE(core_introspection::to_csv(report, r.get(), cut).find(",ab,xy...,"), std::string::npos);
}

struct field_case
{
  const char * path;
  std::optional<std::string> text;
};

// --field: a message as YAML, a list as YAML, one value bare; an element beyond this message's
// sequence is none.
TEST_P(both_languages, PrintsTheMemberThatAFieldPathNames)
{
  const type_description request(GetParam().request());
  held q(request);
  core_introspection::from_yaml(
    request,
    core_introspection::parse_values(
      "{robot_motor_ids: [3, 4], wma_weights: [0.25, 0.5], flag_1: true, double_1: -2.5, "
      "safety_motor_rules: [{motor_id: 1}, {motor_id: 2, joint_safety: {float_2: 0.5}}]}"),
    q.get());
  const std::string joint = "float_1: 0.0\nfloat_2: 0.5\nfloat_3: 0.0\nfloat_4: 0.0\n";
  const field_case table[] = {
    {"flag_1", "True\n"},
    {"double_1", "-2.5\n"},
    {"int_1", "0\n"},
    {"wma_weights", "- 0.25\n- 0.5\n"},
    {"wma_weights[1]", "0.5\n"},
    {"wma_weights[2]", std::nullopt},
    {"robot_motor_ids", "- 3\n- 4\n"},
    {"robot_motor_kp", "[]\n"},
    {"values_1[7]", "0.0\n"},
    {"safety_motor_rules[1]",
     "motor_id: 2\njoint_safety:\n  float_1: 0.0\n  float_2: 0.5\n  float_3: 0.0\n  float_4: "
     "0.0\n"},
    {"safety_motor_rules[1].joint_safety", joint},
    {".safety_motor_rules[1]..joint_safety.", joint},
    {"safety_motor_rules[1].joint_safety.float_2", "0.5\n"},
    {"safety_motor_rules[0].motor_id", "1\n"},
    {"safety_motor_rules[2].motor_id", std::nullopt},
    {"safety_imu_rules[0]", std::nullopt},
  };
  for (const auto & row : table) {
    const core_introspection::field_path path(request, row.path);
    EXPECT_EQ(path.text(q.get(), {}, false), row.text) << row.path;
  }
  EXPECT_TRUE(core_introspection::field_path(request, "safety_motor_rules[0]").names_message());
  EXPECT_TRUE(
    core_introspection::field_path(request, "safety_motor_rules[0].joint_safety").names_message());
  EXPECT_FALSE(core_introspection::field_path(request, "safety_motor_rules").names_message());
  EXPECT_FALSE(
    core_introspection::field_path(request, "safety_motor_rules[0].motor_id").names_message());
  core_introspection::emit_options flow;
  flow.flow_style = true;
  EXPECT_EQ(
    core_introspection::field_path(request, "wma_weights").text(q.get(), flow, false),
    "[0.25, 0.5]\n");
  EXPECT_EQ(
    core_introspection::field_path(request, "safety_motor_rules[1].joint_safety")
      .text(q.get(), {}, true),
    "0.0,0.5,0.0,0.0");

  const type_description report(GetParam().robot_report());
  held r(report);
  core_introspection::from_yaml(
    report, core_introspection::parse_values("{robot_state_name: 'a: b', motor_pattern: [x]}"),
    r.get());
  EXPECT_EQ(
    core_introspection::field_path(report, "robot_state_name").text(r.get(), {}, false), "a: b\n");
  EXPECT_EQ(
    core_introspection::field_path(report, "motor_pattern[0]").text(r.get(), {}, false), "x\n");
}

struct refused_path
{
  const char * path;
  const char * why;
};

TEST_P(both_languages, RefusesFieldPathsTheTypeCannotHave)
{
  const type_description request(GetParam().request());
  const refused_path table[] = {
    {"nope", "nope: no such field in core/srv/DynamicParam_Request"},
    {"safety_motor_rules[0].joint_safety.float_9",
     "safety_motor_rules[0].joint_safety.float_9: no such field in core/msg/JointSafety"},
    {"flag_1.x", "flag_1: not a message, so it has no field x"},
    {"flag_1[0]", "flag_1: not a list, so it takes no index"},
    {"values_1[8]", "values_1[8]: out of range: it holds at most 8 values"},
    {"safety_motor_rules.motor_id",
     "safety_motor_rules: a list: name one element, e.g. safety_motor_rules[0]"},
    {"wma_weights[x]", "wma_weights[x]: an index is a number in brackets"},
    {"wma_weights[-1]", "wma_weights[-1]: an index is a number in brackets"},
    {"wma_weights[1", "wma_weights[1: an index is a number in brackets"},
    {".", "'.' names no field"},
    {"", "'' names no field"},
  };
  for (const auto & row : table) {
    try {
      core_introspection::field_path path(request, row.path);
      ADD_FAILURE() << row.path << " was taken";
    } catch (const core_introspection::yaml_error & e) {
      EXPECT_EQ(std::string(e.what()), row.why);
    }
  }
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
