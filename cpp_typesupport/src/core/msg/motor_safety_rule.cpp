#include "registry.hpp"

using core::msg::MotorSafetyRule;

template <>
struct brackwater::fields<MotorSafetyRule>
{
  static constexpr auto members =
    std::make_tuple(&MotorSafetyRule::motor_id, &MotorSafetyRule::joint_safety);
};

BRACKWATER_MESSAGE(core, msg, MotorSafetyRule)
