/*
 * Writes motor_id before joint_safety and instantiates MotorSafetyRule's handle, record and size
 * functions.
 */
#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__MotorSafetyRule>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__MotorSafetyRule, motor_id),
    SALTMARSH_FIELD(core__msg__MotorSafetyRule, joint_safety));
};

SALTMARSH_MESSAGE(core, msg, MotorSafetyRule)
