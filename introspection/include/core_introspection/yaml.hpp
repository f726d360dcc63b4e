// Messages of any type as YAML, walking the members that an introspection type support
// describes: names, kinds and offsets, with no code per message type.
#ifndef CORE_INTROSPECTION__YAML_HPP_
#define CORE_INTROSPECTION__YAML_HPP_

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_introspection/type_description.hpp"
#include "yaml-cpp/yaml.h"

namespace core_introspection
{

// Bad YAML for a type; what() names the field by its path, e.g.
// "safety_motor_rules[2].joint_safety.float_9: no such field in core/msg/JointSafety".
class yaml_error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// How echo shows a message, as `ros2 topic echo` takes them: --truncate-length, --no-arr, --no-str
// and --flow-style.
struct emit_options
{
  // Lists and strings longer than this keep their first N elements or characters, then "...".
  std::optional<size_t> truncate_length;
  // A list (sequence or array) as its type and length: '<sequence type: float, length: 12>'.
  bool no_arr = false;
  // A string as its length: '<string length: <5>>'.
  bool no_str = false;
  // Lists in the flow form, `[1.0, 2.0]`, and the messages in them as `{a: 1, b: 2}`, while the
  // message's own fields stay one per line: what ros2's --flow-style makes of its YAML dump.
  bool flow_style = false;
};

// The message as a block mapping, the way `ros2 topic echo` prints it: every field by name,
// nested messages as nested mappings, sequences as lists, floats in the shortest form that reads
// back to the same value. Ends with a newline.
std::string to_yaml(
  const type_description & type, const void * message, const emit_options & options = {});

// The message as one line of comma-separated values, as `ros2 topic echo --csv` prints it: every
// field in order, nested messages and lists flattened in place, strings unquoted, booleans as
// True and False. flow_style does not apply. No newline at the end.
std::string to_csv(
  const type_description & type, const void * message, const emit_options & options = {});

struct field_path_step
{
  const void * member;  // the language's MessageMember
  std::optional<size_t> index;
};

// One member of a message, named as `a.b[2].c`: fields by name, an element of a list by its index.
// Resolved against the type once, then read from each message.
class field_path
{
public:
  // Throws yaml_error naming the path when the type has no such member, a name goes on from a
  // field that is not a message, an index is given to a field that is not a list, or a fixed
  // array's index is out of its range.
  field_path(const type_description & type, const std::string & text);

  // The member as `ros2 topic echo --field` prints it: a message as to_yaml (or to_csv) gives
  // it; a list as YAML; a single value bare (True, 0.5, a string as it is), with a newline.
  // nullopt when this message's sequence is too short for the index.
  std::optional<std::string> text(
    const void * message, const emit_options & options, bool csv) const;

  // Whether the member is one message, which --csv prints as a line of values.
  bool names_message() const { return names_message_; }

private:
  bool is_c_;
  bool names_message_ = false;
  std::vector<field_path_step> steps_;
};

// Sets the fields that the mapping gives (a null node gives none); the others keep their values.
// Throws yaml_error for a field the type lacks, a value of the wrong kind or out of range, or a
// fixed-size array of the wrong length.
void from_yaml(const type_description & type, const YAML::Node & values, void * message);

// Parses inline YAML or a file's text as a mapping for from_yaml; throws yaml_error when it is
// not YAML or not a mapping.
YAML::Node parse_values(const std::string & text);

}  // namespace core_introspection

#endif  // CORE_INTROSPECTION__YAML_HPP_
