// Texts of several YAML documents, as echo writes them, read back one message per document.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/msg/detail/robot_report__rosidl_typesupport_introspection_c.h"
#include "core_introspection/documents.hpp"
#include "core_introspection/yaml.hpp"

namespace
{

using core_introspection::parse_documents;
using core_introspection::type_description;
using core_introspection::yaml_error;

const type_description & robot_report()
{
  static const type_description type(ROSIDL_TYPESUPPORT_INTERFACE__MESSAGE_SYMBOL_NAME(
    rosidl_typesupport_introspection_c, core, msg, RobotReport)());
  return type;
}

class held
{
public:
  explicit held(const type_description & type)
  : type_(type), memory_(new unsigned char[type.size()])
  {
    type_.init(memory_.get());
  }
  ~held() { type_.fini(memory_.get()); }
  void * get() { return memory_.get(); }

private:
  const type_description & type_;
  std::unique_ptr<unsigned char[]> memory_;
};

// Echo's output of three messages gives the three messages back, in order.
TEST(parse_documents, ReadsBackWhatEchoWrote)
{
  const char * given[] = {
    "{robot_state: 1, robot_state_name: sitting}",
    "{robot_state: 2, robot_state_name: '---', values: [1, 2, 3, 4, 5, 6, 7, 8.5]}",
    "{robot_state: 3, robot_state_name: \"a\\n---\\nb\", motor_pattern: ['...', x]}",
  };
  std::string echoed;
  std::vector<std::string> expected;
  for (const char * values : given) {
    held m(robot_report());
    core_introspection::from_yaml(
      robot_report(), core_introspection::parse_values(values), m.get());
    expected.push_back(core_introspection::to_yaml(robot_report(), m.get()));
    echoed += expected.back() + "---\n";
  }
  const auto documents = parse_documents(echoed);
  ASSERT_EQ(documents.size(), 3u);
  size_t line = 1;
  for (size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(documents[i].number, i + 1);
    EXPECT_EQ(documents[i].line, line);
    line += static_cast<size_t>(std::count(expected[i].begin(), expected[i].end(), '\n')) + 1;
    held m(robot_report());
    core_introspection::from_yaml(robot_report(), documents[i], m.get());
    EXPECT_EQ(core_introspection::to_yaml(robot_report(), m.get()), expected[i]);
  }
}

struct split_case
{
  const char * name;
  std::string text;
  std::vector<size_t> lines;  // where each document found starts
  std::string first_a;        // the first document's value of a
};

TEST(parse_documents, SplitsAtMarkerLinesOnly)
{
  const std::vector<split_case> table = {
    {"empty text", "", {}, ""},
    {"comments only", "# nothing\n\n", {}, ""},
    {"echo's closing marker", "a: 1\n---\n", {1}, "1"},
    {"leading marker", "---\na: 1\n---\nb: 2\n", {2, 4}, "1"},
    {"content on the marker line", "--- {a: 1}\n--- {b: 2}", {1, 2}, "1"},
    {"end markers", "a: 1\n...\nb: 2\n...\n", {1, 3}, "1"},
    {"an empty document between", "a: 1\n---\n---\n# c\n---\nb: 2\n", {1, 6}, "1"},
    {"CRLF lines", "a: 1\r\n---\r\nb: 2\r\n", {1, 3}, "1"},
    {"no final newline", "a: 1\n---\nb: 2", {1, 3}, "1"},
    {"markers inside a block scalar", "a: |\n  ---\n  ...\n---\nb: 2\n", {1, 5}, "---\n...\n"},
    {"longer dashes are no marker", "a: x\n----: 1\n", {1}, "x"},
    {"a comment first", "# from echo\na: 1\n", {2}, "1"},
  };
  for (const auto & row : table) {
    const auto documents = parse_documents(row.text);
    std::vector<size_t> lines;
    for (const auto & document : documents) {
      lines.push_back(document.line);
      EXPECT_EQ(document.number, lines.size()) << row.name;
    }
    EXPECT_EQ(lines, row.lines) << row.name;
    if (!documents.empty()) {
      EXPECT_EQ(documents[0].values["a"].as<std::string>(), row.first_a) << row.name;
    }
  }
}

struct refusal
{
  std::string text;
  std::string what;
};

TEST(parse_documents, NamesTheDocumentThatIsRefused)
{
  const std::vector<refusal> table = {
    {"a: 1\n---\nb: 2\n---\nc: d: e\n", "document 3 (line 5): not valid YAML: illegal map value"},
    {"a: 1\n---\nb: 2\n---\n- 1\n- 2\n", "document 3 (line 5): expected a YAML mapping"},
    {"---\n5\n", "document 1 (line 2): expected a YAML mapping"},
    {"a: 1\n---\nb: 2\n---\nc: {d\n---\n", "document 3 (line 5): not valid YAML: end of map"},
    {"a: [1,\n  2", "document 1 (line 2): not valid YAML: end of sequence"},
    {"a: 1\n---\n\n\nb: 1\n c: 2\n", "document 2 (line 6): not valid YAML: illegal map value"},
  };
  for (const auto & row : table) {
    try {
      parse_documents(row.text);
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const yaml_error & e) {
      EXPECT_EQ(std::string(e.what()).rfind(row.what, 0), 0u) << e.what();
    }
  }
}

TEST(parse_documents, FieldErrorsNameTheDocument)
{
  const auto documents = parse_documents("robot_state: 1\n---\n# two\nrobot_state: 300\n---\n");
  ASSERT_EQ(documents.size(), 2u);
  held m(robot_report());
  core_introspection::from_yaml(robot_report(), documents[0], m.get());
  try {
    core_introspection::from_yaml(robot_report(), documents[1], m.get());
    ADD_FAILURE() << "accepted robot_state: 300";
  } catch (const yaml_error & e) {
    EXPECT_STREQ(e.what(), "document 2 (line 4): robot_state: 300 is out of range for uint8");
  }
}

}  // namespace
