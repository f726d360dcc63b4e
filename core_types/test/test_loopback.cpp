// Messages of every type through a real Fast DDS on loopback, between the two libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/msg/imu_safety_rule.h"
#include "core/msg/motor_safety_rule.h"
#include "core/msg/robot_report.h"
#include "core/msg/robot_report.hpp"
#include "core/srv/dynamic_param.h"
#include "core/srv/dynamic_param.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "samples.hpp"

namespace
{

namespace mw = core_middleware;
using core_types::side;
using loopback::name_of;
using loopback::steady_clock;
using loopback::wait_limit;

struct direction
{
  side from;
  side to;
};

class carried : public loopback::two_participants
{
protected:
  // Publishes `message` (of the `from` side) on a fresh topic and takes it into `into` (of the
  // `to` side).
  void carry(
    const core_types::sided_type & from, side from_side, const void * message,
    const core_types::sided_type & to, side to_side, void * into)
  {
    const std::string topic = mw::dds_topic_name(loopback::unique_name("carried"));
    mw::Publication pub(
      sender(from_side), new mw::CallbacksDataType(from.middleware), topic, mw::ros_default_qos);
    mw::Subscription sub(
      receiver(to_side), new mw::CallbacksDataType(to.middleware), topic, mw::ros_default_qos);
    wait_for_match(pub, sub);
    ASSERT_TRUE(pub.publish(message));
    ASSERT_TRUE(sub.take(into, steady_clock::now() + wait_limit, nullptr));
  }
};

class every_type : public carried,
                   public ::testing::WithParamInterface<std::tuple<sample, direction>>
{};

TEST_P(every_type, ArrivesWithEveryFieldEqual)
{
  const auto & [s, d] = GetParam();
  const auto * type = core_types::find_served_type(s.type);
  ASSERT_NE(type, nullptr);
  const auto from = core_types::on_side(*type, d.from);
  const auto to = core_types::on_side(*type, d.to);
  mw::message sent(from->middleware.storage);
  core_introspection::from_yaml(from->fields, core_introspection::parse_values(s.yaml), sent.get());
  mw::message received(to->middleware.storage);

  carry(*from, d.from, sent.get(), *to, d.to, received.get());

  const std::string expected = core_introspection::to_yaml(from->fields, sent.get());
  EXPECT_EQ(core_introspection::to_yaml(to->fields, received.get()), expected);
  // Every field was set away from its default.
  mw::message fresh(to->middleware.storage);
  EXPECT_NE(core_introspection::to_yaml(to->fields, fresh.get()), expected);
}

INSTANTIATE_TEST_SUITE_P(
  BothDirections, every_type,
  ::testing::Combine(
    ::testing::ValuesIn(samples()),
    ::testing::Values(direction{side::cpp, side::c}, direction{side::c, side::cpp})),
  [](const auto & info) {
    std::string name = std::get<0>(info.param).type;
    name = name.substr(name.rfind('/') + 1);
    return name + "_" + name_of(std::get<1>(info.param).from) + "_to_" +
           name_of(std::get<1>(info.param).to);
  });

using large = carried;

TEST_F(large, MillionFloatHeightMapArrivesWholeFromCppToC)
{
  const auto * type = core_types::find_served_type("RobotReport");
  const auto from = core_types::on_side(*type, side::cpp);
  const auto to = core_types::on_side(*type, side::c);
  core::msg::RobotReport report;
  report.robot_state_name = "mapping";
  report.height_map.resize(1000000);
  std::iota(report.height_map.begin(), report.height_map.end(), -500000.f);
  report.motor_pattern_ok = {true, false};
  mw::message received(to->middleware.storage);

  carry(*from, side::cpp, &report, *to, side::c, received.get());

  const auto & c = *static_cast<const core__msg__RobotReport *>(received.get());
  ASSERT_EQ(c.height_map.size, report.height_map.size());
  EXPECT_EQ(0, std::memcmp(c.height_map.data, report.height_map.data(), 4 * c.height_map.size));
  EXPECT_EQ(std::string(c.robot_state_name.data), "mapping");
  ASSERT_EQ(c.motor_pattern_ok.size, 2u);
  EXPECT_FALSE(c.motor_pattern_ok.data[1]);
}

TEST_F(large, RequestWithThousandRulesOfEachKindArrivesFromCToCpp)
{
  const auto * type = core_types::find_served_type("core/srv/DynamicParam_Request");
  const auto from = core_types::on_side(*type, side::c);
  const auto to = core_types::on_side(*type, side::cpp);
  mw::message sent(from->middleware.storage);
  auto & request = *static_cast<core__srv__DynamicParam_Request *>(sent.get());
  ASSERT_TRUE(core__msg__MotorSafetyRule__Sequence__init(&request.safety_motor_rules, 1000));
  ASSERT_TRUE(core__msg__ImuSafetyRule__Sequence__init(&request.safety_imu_rules, 1000));
  for (size_t i = 0; i < 1000; ++i) {
    request.safety_motor_rules.data[i].motor_id = static_cast<uint8_t>(i);
    request.safety_motor_rules.data[i].joint_safety.float_4 = 0.5f * static_cast<float>(i);
    request.safety_imu_rules.data[i].int_1 = -static_cast<int32_t>(i);
    request.safety_imu_rules.data[i].flag_1 = i % 3 == 0;
  }
  mw::message received(to->middleware.storage);

  carry(*from, side::c, sent.get(), *to, side::cpp, received.get());

  const auto & cpp = *static_cast<const core::srv::DynamicParam_Request *>(received.get());
  ASSERT_EQ(cpp.safety_motor_rules.size(), 1000u);
  ASSERT_EQ(cpp.safety_imu_rules.size(), 1000u);
  EXPECT_EQ(
    core_introspection::to_yaml(to->fields, received.get()),
    core_introspection::to_yaml(from->fields, sent.get()));
}

}  // namespace
