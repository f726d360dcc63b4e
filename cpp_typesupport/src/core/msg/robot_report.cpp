#include "registry.hpp"

using core::msg::RobotReport;

template <>
struct brackwater::fields<RobotReport>
{
  static constexpr auto members = std::make_tuple(
    &RobotReport::robot_state, &RobotReport::robot_state_name, &RobotReport::flag_1,
    &RobotReport::byte_1, &RobotReport::active_command_source,
    &RobotReport::active_command_source_name, &RobotReport::flag_2, &RobotReport::flag_3,
    &RobotReport::flag_4, &RobotReport::values, &RobotReport::flag_5, &RobotReport::flag_6,
    &RobotReport::flag_7, &RobotReport::flag_8, &RobotReport::flag_9, &RobotReport::flag_10,
    &RobotReport::flag_11, &RobotReport::flag_12, &RobotReport::error_reason,
    &RobotReport::motor_pattern, &RobotReport::motor_pattern_ok, &RobotReport::motor_err,
    &RobotReport::battery_voltage, &RobotReport::battery_soc, &RobotReport::battery_current,
    &RobotReport::battery_temperature, &RobotReport::battery_power, &RobotReport::dof_pos,
    &RobotReport::dof_vel, &RobotReport::dof_tau, &RobotReport::ang_vel, &RobotReport::proj_grav,
    &RobotReport::lin_vel, &RobotReport::height_map);
};

BRACKWATER_MESSAGE(core, msg, RobotReport)
