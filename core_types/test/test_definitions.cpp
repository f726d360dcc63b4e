// The definitions against the introspection type supports: two sources of the same types.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core_types/definitions.hpp"
#include "core_types/served_types.hpp"
#include "rosidl_typesupport_introspection_c/field_types.h"
#include "rosidl_typesupport_introspection_c/message_introspection.h"

namespace
{

using members_t = rosidl_typesupport_introspection_c__MessageMembers;

std::string ros_name_of(const members_t & members)
{
  std::string name = members.message_namespace_;  // "nav_msgs__msg"
  name.replace(name.find("__"), 2, "/");
  return name + "/" + members.message_name_;
}

// Every message type nested at any depth, as the introspection describes the fields.
void collect_nested(const members_t & members, std::set<std::string> & found)
{
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    const auto & member = members.members_[i];
    if (member.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
      const auto & nested = *static_cast<const members_t *>(member.members_->data);
      if (found.insert(ros_name_of(nested)).second) {
        collect_nested(nested, found);
      }
    }
  }
}

TEST(definitions, EveryServedTypeHasOneAndItsSchemaCarriesExactlyTheNestedTypes)
{
  for (const auto & type : core_types::served_types()) {
    const auto & members = *static_cast<const members_t *>(type.introspection_c()->data);
    ASSERT_NE(core_types::definition_of(type.name), nullptr) << type.name;
    std::set<std::string> expected;
    collect_nested(members, expected);

    const std::string schema = core_types::ros2msg_schema(type.name);
    std::set<std::string> shown;
    const std::string separator = std::string(80, '=') + "\nMSG: ";
    for (auto at = schema.find(separator); at != std::string::npos;
         at = schema.find(separator, at + 1)) {
      const auto start = at + separator.size();
      const std::string short_name = schema.substr(start, schema.find('\n', start) - start);
      const auto slash = short_name.find('/');
      const std::string full = short_name.substr(0, slash) + "/msg/" + short_name.substr(slash + 1);
      EXPECT_TRUE(shown.insert(full).second) << type.name << ": " << full << " twice";
      EXPECT_NE(core_types::definition_of(full), nullptr) << full;
    }
    EXPECT_EQ(shown, expected) << type.name;
    EXPECT_EQ(schema.rfind(*core_types::definition_of(type.name), 0), 0u) << type.name;
  }
}

TEST(definitions, NestedTypesSkipPrimitivesConstantsAndBoundsAndQualifyBareNames)
{
  const std::string text =
    "# a comment naming other/Thing\n"
    "uint8 MODE_A=1\n"
    "string<=8 short_name\n"
    "float32[3] values  # trailing\n"
    "Local[] locals\n"
    "geometry_msgs/Pose[<=2] poses\n"
    "std_msgs/Header header\n"
    "Local again\n";
  EXPECT_EQ(
    core_types::nested_types("pkg/msg/Outer", text),
    (std::vector<std::string>{"pkg/msg/Local", "geometry_msgs/msg/Pose", "std_msgs/msg/Header"}));
  EXPECT_EQ(core_types::ros2msg_schema("core/msg/Nope"), "");
  ASSERT_NE(core_types::definition_of("core/srv/DynamicParam"), nullptr);
  EXPECT_NE(core_types::definition_of("core/srv/DynamicParam")->find("---"), std::string::npos);
  EXPECT_NE(core_types::definition_of("core/srv/DynamicParam_Response"), nullptr);
}

}  // namespace
