// The names under which ROS 2 carries topics, services and types over DDS, and the domain that
// the environment asks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_middleware/participant.hpp"
#include "core_middleware/service.hpp"

namespace
{

namespace mw = core_middleware;

struct topic_case
{
  std::string given;
  std::optional<std::string> normalized;
};

class topic_names : public ::testing::TestWithParam<topic_case>
{};

TEST_P(topic_names, AreAbsoluteTokensOfLettersDigitsAndUnderscoresOrRefused)
{
  EXPECT_EQ(mw::normalize_topic_name(GetParam().given), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
  Table, topic_names,
  ::testing::Values(
    topic_case{"/chatter", "/chatter"}, topic_case{"chatter", "/chatter"},
    topic_case{"/robot_1/odom", "/robot_1/odom"}, topic_case{"robot/odom", "/robot/odom"},
    topic_case{"/_hidden/_x9", "/_hidden/_x9"}, topic_case{"/A/B", "/A/B"},
    topic_case{"", std::nullopt}, topic_case{"/", std::nullopt}, topic_case{"/odom/", std::nullopt},
    topic_case{"//odom", std::nullopt}, topic_case{"/robot//odom", std::nullopt},
    topic_case{"/1robot", std::nullopt}, topic_case{"/robot/2d", std::nullopt},
    topic_case{"/odom-raw", std::nullopt}, topic_case{"/odom raw", std::nullopt},
    topic_case{"~/odom", std::nullopt}, topic_case{"/odom.", std::nullopt},
    topic_case{"/r\xc3\xa9seau", std::nullopt}));

struct mapping
{
  std::string from;
  std::string to;
};

class dds_topics : public ::testing::TestWithParam<mapping>
{};

TEST_P(dds_topics, OfRosTopicsStartWithRt)
{
  EXPECT_EQ(mw::dds_topic_name(GetParam().from), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
  Table, dds_topics,
  ::testing::Values(
    mapping{"/chatter", "rt/chatter"}, mapping{"chatter", "rt/chatter"},
    mapping{"/robot/odom", "rt/robot/odom"}, mapping{"", "rt/"}));

class ros_topics : public ::testing::TestWithParam<mapping>
{};

TEST_P(ros_topics, AreThoseOfRtTopicsOnly)
{
  EXPECT_EQ(mw::ros_topic_name(GetParam().from), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
  Table, ros_topics,
  ::testing::Values(
    mapping{"rt/chatter", "/chatter"}, mapping{"rt/robot/odom", "/robot/odom"},
    mapping{"rq/add_twoRequest", ""}, mapping{"rr/add_twoReply", ""}, mapping{"chatter", ""},
    mapping{"/chatter", ""}, mapping{"rt", ""}, mapping{"art/chatter", ""},
    mapping{"ros_discovery_info", ""}));

TEST(TopicNames, RosAndDdsNamesGiveEachOtherBack)
{
  for (const std::string ros : {"/chatter", "/robot_1/odom", "/a/b/c"}) {
    EXPECT_EQ(mw::ros_topic_name(mw::dds_topic_name(ros)), ros);
  }
}

class ros_types : public ::testing::TestWithParam<mapping>
{};

TEST_P(ros_types, AreThoseOfDdsNamesWithTheDdsMarker)
{
  EXPECT_EQ(mw::ros_type_name(GetParam().from), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
  Table, ros_types,
  ::testing::Values(
    mapping{"core::msg::dds_::RobotReport_", "core/msg/RobotReport"},
    mapping{"nav_msgs::msg::dds_::Odometry_", "nav_msgs/msg/Odometry"},
    mapping{"core::srv::dds_::DynamicParam_Request_", "core/srv/DynamicParam_Request"},
    mapping{"a::b::c::dds_::T_", "a/b/c/T"}, mapping{"core::msg::RobotReport", ""},
    mapping{"core::msg::dds_::RobotReport", ""}, mapping{"core::msg::dds_::_", ""},
    mapping{"core::msg::dds_::", ""}, mapping{"dds_::RobotReport_", ""},
    mapping{"other_pkg/msg/Blob", ""}, mapping{"", ""}));

struct record_case
{
  const char * message_namespace;
  const char * message_name;
  std::string dds_name;
  std::string ros_name;
};

class dds_types : public ::testing::TestWithParam<record_case>
{};

TEST_P(dds_types, AreNamedFromTheRecordAndReadBackAsRosTypes)
{
  message_type_support_callbacks_t record{};
  record.message_namespace_ = GetParam().message_namespace;
  record.message_name_ = GetParam().message_name;
  EXPECT_EQ(mw::dds_type_name(record), GetParam().dds_name);
  EXPECT_EQ(mw::ros_type_name(mw::dds_type_name(record)), GetParam().ros_name);
}

INSTANTIATE_TEST_SUITE_P(
  Table, dds_types,
  ::testing::Values(
    record_case{
      "core::msg", "RobotReport", "core::msg::dds_::RobotReport_", "core/msg/RobotReport"},
    record_case{
      "nav_msgs::msg", "Odometry", "nav_msgs::msg::dds_::Odometry_", "nav_msgs/msg/Odometry"},
    record_case{
      "core::srv", "DynamicParam_Response", "core::srv::dds_::DynamicParam_Response_",
      "core/srv/DynamicParam_Response"},
    // A type without a package is not a ROS type.
    record_case{"", "Blob", "dds_::Blob_", ""}));

struct service_case
{
  std::string service;
  std::string request_topic;
  std::string reply_topic;
};

class service_topics : public ::testing::TestWithParam<service_case>
{};

TEST_P(service_topics, AreRqRequestAndRrReply)
{
  EXPECT_EQ(mw::request_topic_name(GetParam().service), GetParam().request_topic);
  EXPECT_EQ(mw::reply_topic_name(GetParam().service), GetParam().reply_topic);
}

INSTANTIATE_TEST_SUITE_P(
  Table, service_topics,
  ::testing::Values(
    service_case{"/add_two", "rq/add_twoRequest", "rr/add_twoReply"},
    service_case{"add_two", "rq/add_twoRequest", "rr/add_twoReply"},
    service_case{"/robot/set_param", "rq/robot/set_paramRequest", "rr/robot/set_paramReply"}));

struct domain_case
{
  std::optional<std::string> variable;  // ROS_DOMAIN_ID, or unset
  std::optional<uint32_t> domain;
};

// Sets or unsets ROS_DOMAIN_ID for one case and puts back what the process had.
class domain : public ::testing::TestWithParam<domain_case>
{
protected:
  void SetUp() override
  {
    const char * had = std::getenv("ROS_DOMAIN_ID");
    if (had != nullptr) {
      saved_ = had;
    }
  }
  void TearDown() override { set(saved_); }

  static void set(const std::optional<std::string> & value)
  {
    if (value) {
      ASSERT_EQ(setenv("ROS_DOMAIN_ID", value->c_str(), 1), 0);
    } else {
      ASSERT_EQ(unsetenv("ROS_DOMAIN_ID"), 0);
    }
  }

  std::optional<std::string> saved_;
};

TEST_P(domain, ComesFromRosDomainIdWhenItIsADomainId)
{
  set(GetParam().variable);
  EXPECT_EQ(mw::domain_from_environment(), GetParam().domain)
    << "ROS_DOMAIN_ID=" << GetParam().variable.value_or("(unset)");
}

const std::optional<uint32_t> refused;

INSTANTIATE_TEST_SUITE_P(
  Table, domain,
  ::testing::Values(
    domain_case{std::nullopt, 0}, domain_case{"", 0}, domain_case{"0", 0}, domain_case{"7", 7},
    domain_case{"042", 42}, domain_case{"232", 232},
    // Its ports would pass the end of the UDP port range.
    domain_case{"233", refused}, domain_case{"99999999999999999999", refused},
    domain_case{"-1", refused}, domain_case{"+5", refused}, domain_case{" 5", refused},
    domain_case{"5 ", refused}, domain_case{"12x", refused}, domain_case{"abc", refused}));

}  // namespace
