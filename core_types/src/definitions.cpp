#include "core_types/definitions.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace core_types
{

namespace
{

bool is_primitive(const std::string & type)
{
  static const std::set<std::string> primitives = {
    "bool",   "byte",  "char",   "float32", "float64", "int8",   "uint8",  "int16",
    "uint16", "int32", "uint32", "int64",   "uint64",  "string", "wstring"};
  return primitives.count(type) != 0;
}

std::string package_of(const std::string & ros_name)
{
  return ros_name.substr(0, ros_name.find('/'));
}

}  // namespace

const std::string * definition_of(const std::string & ros_name)
{
  const auto found = definitions().find(ros_name);
  return found == definitions().end() ? nullptr : &found->second;
}

std::vector<std::string> nested_types(const std::string & ros_name, const std::string & text)
{
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream tokens(line);
    std::string type;
    std::string name;
    if (!(tokens >> type >> name) || name.find('=') != std::string::npos) {
      continue;  // blank, a comment, or a constant (always of a primitive type)
    }
    type = type.substr(0, type.find('['));   // arrays and sequences
    type = type.substr(0, type.find("<="));  // bounded strings
    if (is_primitive(type)) {
      continue;
    }
    const auto slash = type.find('/');
    const std::string full = slash == std::string::npos
                               ? package_of(ros_name) + "/msg/" + type
                               : type.substr(0, slash) + "/msg/" + type.substr(slash + 1);
    if (std::find(found.begin(), found.end(), full) == found.end()) {
      found.push_back(full);
    }
  }
  return found;
}

std::vector<std::string> all_nested_types(const std::string & ros_name)
{
  std::vector<std::string> order;
  std::set<std::string> seen{ros_name};
  std::function<void(const std::string &)> visit = [&](const std::string & name) {
    const std::string * text = definition_of(name);
    if (text == nullptr) {
      return;
    }
    for (const auto & nested : nested_types(name, *text)) {
      if (seen.insert(nested).second) {
        order.push_back(nested);
        visit(nested);
      }
    }
  };
  visit(ros_name);
  return order;
}

std::string ros2msg_schema(const std::string & ros_name)
{
  const std::string * text = definition_of(ros_name);
  if (text == nullptr) {
    return "";
  }
  std::string schema = *text;
  for (const auto & nested : all_nested_types(ros_name)) {
    const std::string * nested_text = definition_of(nested);
    if (nested_text == nullptr) {
      continue;
    }
    if (!schema.empty() && schema.back() != '\n') {
      schema += '\n';
    }
    const std::string short_name = package_of(nested) + "/" + nested.substr(nested.rfind('/') + 1);
    schema += std::string(80, '=') + "\nMSG: " + short_name + "\n" + *nested_text;
  }
  return schema;
}

}  // namespace core_types
