// The interface definitions of the served types and of every type they nest, as their packages
// install them (.msg and .srv text, comments included).
#ifndef CORE_TYPES__DEFINITIONS_HPP_
#define CORE_TYPES__DEFINITIONS_HPP_

#include <map>
#include <string>
#include <vector>

namespace core_types
{

// By ROS name: "core/msg/RobotReport", "std_msgs/msg/Header", "core/srv/DynamicParam", and the
// service's messages "core/srv/DynamicParam_Request" and "core/srv/DynamicParam_Response".
const std::map<std::string, std::string> & definitions();
// Null when there is none of that name.
const std::string * definition_of(const std::string & ros_name);

// The message types that the fields of a message definition name, as ROS names, each once and
// in the order of the fields; not recursive. Constants and primitive fields name none.
std::vector<std::string> nested_types(const std::string & ros_name, const std::string & text);

// Every type nested in a message, at any depth, each once: depth first, in field order.
std::vector<std::string> all_nested_types(const std::string & ros_name);

// The definition as ROS 2 bridges send it for the "ros2msg" schema encoding: the message's
// text, then each nested type's after a line of 80 '=' and "MSG: pkg/Type". Empty when the
// message has no definition here.
std::string ros2msg_schema(const std::string & ros_name);

}  // namespace core_types

#endif  // CORE_TYPES__DEFINITIONS_HPP_
