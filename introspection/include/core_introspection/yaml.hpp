// Messages of any type as YAML, walking the members that an introspection type support
// describes: names, kinds and offsets, with no code per message type.
#ifndef CORE_INTROSPECTION__YAML_HPP_
#define CORE_INTROSPECTION__YAML_HPP_

#include <stdexcept>
#include <string>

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

// The message as a block mapping, the way `ros2 topic echo` prints it: every field by name,
// nested messages as nested mappings, sequences as lists, floats in the shortest form that reads
// back to the same value. Ends with a newline.
std::string to_yaml(const type_description & type, const void * message);

// Sets the fields that the mapping gives (a null node gives none); the others keep their values.
// Throws yaml_error for a field the type lacks, a value of the wrong kind or out of range, or a
// fixed-size array of the wrong length.
void from_yaml(const type_description & type, const YAML::Node & values, void * message);

// Parses inline YAML or a file's text as a mapping for from_yaml; throws yaml_error when it is
// not YAML or not a mapping.
YAML::Node parse_values(const std::string & text);

}  // namespace core_introspection

#endif  // CORE_INTROSPECTION__YAML_HPP_
