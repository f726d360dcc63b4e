// The interfaces as `ros2 interface show` and `ros2 interface list` print them, from the
// definitions carried here.
#ifndef CORE_TYPES__INTERFACE_TEXT_HPP_
#define CORE_TYPES__INTERFACE_TEXT_HPP_

#include <functional>
#include <string>
#include <vector>

namespace core_types
{

// Which comments `interface show` keeps: those of the shown type only (ros2's default), those of
// the nested types too (--all-comments), or none, blank lines dropped with them (--no-comments).
enum class shown_comments { top_level, all, none };

// The definition's lines, each nested type's definition after the field that names it, indented
// by one tab per level; empty when there is no definition of that ROS name.
std::string interface_show(const std::string & ros_name, shown_comments comments);
// The same over other definitions: `definition` gives the text of a ROS name, or null.
std::string interface_show(
  const std::string & ros_name, shown_comments comments,
  const std::function<const std::string *(const std::string &)> & definition);

// One line of a definition (trailing whitespace already stripped) as ros2 Humble shows it
// without comments: dropped (`kept` false), or kept with its trailing comment cut off.
struct shown_line
{
  bool kept;
  std::string text;
};
shown_line without_comments(const std::string & line);

// The ROS name of a definition given as "pkg/msg/Type", "pkg/Type" or "Type"; empty when none or
// more than one matches.
std::string interface_named(const std::string & name);

// The messages, services and actions of the interface packages carried, by full ROS name and in
// ros2's order; a service's request and response messages are not listed on their own.
struct interface_names
{
  std::vector<std::string> messages;
  std::vector<std::string> services;
  std::vector<std::string> actions;
};
interface_names carried_interfaces();

}  // namespace core_types

#endif  // CORE_TYPES__INTERFACE_TEXT_HPP_
