// Topics and services as ros2 names them, from endpoints as discovery reports them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_middleware/graph_names.hpp"

namespace
{

namespace mw = core_middleware;

struct mapping
{
  std::string from;
  std::string to;
};

class service_names : public ::testing::TestWithParam<mapping>
{};

TEST_P(service_names, ComeFromRequestAndReplyTopicsOnly)
{
  EXPECT_EQ(mw::ros_service_name(GetParam().from), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
  Table, service_names,
  ::testing::Values(
    mapping{"rq/add_twoRequest", "/add_two"}, mapping{"rr/add_twoReply", "/add_two"},
    mapping{"rq/robot/set_paramRequest", "/robot/set_param"}, mapping{"rt/add_two", ""},
    mapping{"rq/add_twoReply", ""}, mapping{"rr/add_twoRequest", ""}, mapping{"rq/Request", ""},
    mapping{"rr/Reply", ""}, mapping{"add_twoRequest", ""}, mapping{"", ""}));

class service_types : public ::testing::TestWithParam<mapping>
{};

TEST_P(service_types, AreTheServiceOfARequestOrResponseType)
{
  EXPECT_EQ(mw::ros_service_type_name(GetParam().from), GetParam().to);
}

INSTANTIATE_TEST_SUITE_P(
  Table, service_types,
  ::testing::Values(
    mapping{"core::srv::dds_::DynamicParam_Request_", "core/srv/DynamicParam"},
    mapping{"core::srv::dds_::DynamicParam_Response_", "core/srv/DynamicParam"},
    mapping{
      "example_interfaces::srv::dds_::AddTwoInts_Request_", "example_interfaces/srv/AddTwoInts"},
    mapping{"core::msg::dds_::RobotReport_", ""}, mapping{"core::srv::dds_::DynamicParam_", ""},
    mapping{"core::srv::dds_::_Request_", ""}, mapping{"DynamicParam_Request", ""},
    mapping{"", ""}));

struct hidden_case
{
  std::string name;
  bool hidden;
};

class hidden_names : public ::testing::TestWithParam<hidden_case>
{};

TEST_P(hidden_names, HaveATokenStartingWithAnUnderscore)
{
  EXPECT_EQ(mw::is_hidden_name(GetParam().name), GetParam().hidden) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
  Table, hidden_names,
  ::testing::Values(
    hidden_case{"/_private", true}, hidden_case{"/robot/_state", true}, hidden_case{"/_a/b", true},
    hidden_case{"/robot_state", false}, hidden_case{"/robot/state_", false},
    hidden_case{"/a/b", false}));

mw::discovered_endpoint endpoint(const std::string & topic, const std::string & type, bool writer)
{
  static int next = 0;
  return mw::discovered_endpoint{std::to_string(next++), topic, type, {}, writer};
}

const std::string request_type = "core::srv::dds_::DynamicParam_Request_";
const std::string response_type = "core::srv::dds_::DynamicParam_Response_";

TEST(services_of, CountsServersByTheirRequestReadersAndClientsByTheirRequestWriters)
{
  const std::vector<mw::discovered_endpoint> endpoints = {
    // a server and two clients of /params
    endpoint("rq/paramsRequest", request_type, false),
    endpoint("rr/paramsReply", response_type, true),
    endpoint("rq/paramsRequest", request_type, true),
    endpoint("rr/paramsReply", response_type, false),
    endpoint("rq/paramsRequest", request_type, true),
    endpoint("rr/paramsReply", response_type, false),
    // a client alone of /lonely, seen by its reply reader first
    endpoint("rr/lonelyReply", response_type, false),
    endpoint("rq/lonelyRequest", request_type, true),
    // a hidden server, a topic, and a request topic of no service type
    endpoint("rq/_hiddenRequest", request_type, false),
    endpoint("rt/params", "core::msg::dds_::RobotReport_", true),
    endpoint("rq/oddRequest", "core::msg::dds_::RobotReport_", false),
  };
  const auto services = mw::services_of(endpoints, false);
  ASSERT_EQ(services.size(), 2u);
  const auto & params = services.at("/params");
  EXPECT_EQ(params.types, std::set<std::string>{"core/srv/DynamicParam"});
  EXPECT_EQ(params.servers, 1u);
  EXPECT_EQ(params.clients, 2u);
  const auto & lonely = services.at("/lonely");
  EXPECT_EQ(lonely.servers, 0u);
  EXPECT_EQ(lonely.clients, 1u);

  const auto with_hidden = mw::services_of(endpoints, true);
  ASSERT_EQ(with_hidden.count("/_hidden"), 1u);
  EXPECT_EQ(with_hidden.at("/_hidden").servers, 1u);
}

TEST(topic_names_and_types, GathersEachTopicsTypesAndLeavesServicesOut)
{
  const std::vector<mw::discovered_endpoint> endpoints = {
    endpoint("rt/report", "core::msg::dds_::RobotReport_", true),
    endpoint("rt/report", "core::msg::dds_::RobotReport_", false),
    endpoint("rt/report", "other::msg::dds_::Report_", true),
    endpoint("rt/raw", "NotARosType", true),
    endpoint("rt/_hidden", "core::msg::dds_::EventCore_", true),
    endpoint("rq/paramsRequest", request_type, false),
    endpoint("plain_dds_topic", "core::msg::dds_::EventCore_", true),
  };
  const mw::names_and_types expected = {
    {"/raw", {"NotARosType"}},
    {"/report", {"core/msg/RobotReport", "other/msg/Report"}},
  };
  EXPECT_EQ(mw::topic_names_and_types(endpoints, false), expected);
  auto with_hidden = expected;
  with_hidden["/_hidden"] = {"core/msg/EventCore"};
  EXPECT_EQ(mw::topic_names_and_types(endpoints, true), with_hidden);
}

}  // namespace
