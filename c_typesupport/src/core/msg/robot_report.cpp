/*
 * Defines how RobotReport travels: one tuple of its members drives writing, reading, sizing and
 * the maximum size. The walks visit the tuple front to back, so writer and reader agree only while
 * both use the same list. The macro at the end builds the callbacks record from those walks and
 * has the handle's identifier filled at load.
 */
#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__RobotReport>
{
  // The order here, not that of the struct, decides the bytes, and swapping two entries of the
  // same type still compiles. Alignment depends on the position reached, so a moved or inserted
  // entry can also shift the padding of those behind it.
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__RobotReport, robot_state),
    SALTMARSH_FIELD(core__msg__RobotReport, robot_state_name),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_1),
    SALTMARSH_FIELD(core__msg__RobotReport, byte_1),
    SALTMARSH_FIELD(core__msg__RobotReport, active_command_source),
    SALTMARSH_FIELD(core__msg__RobotReport, active_command_source_name),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_2),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_3),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_4),
    SALTMARSH_FIELD(core__msg__RobotReport, values),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_5),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_6),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_7),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_8),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_9),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_10),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_11),
    SALTMARSH_FIELD(core__msg__RobotReport, flag_12),
    SALTMARSH_FIELD(core__msg__RobotReport, error_reason),
    SALTMARSH_FIELD(core__msg__RobotReport, motor_pattern),
    SALTMARSH_FIELD(core__msg__RobotReport, motor_pattern_ok),
    SALTMARSH_FIELD(core__msg__RobotReport, motor_err),
    SALTMARSH_FIELD(core__msg__RobotReport, battery_voltage),
    SALTMARSH_FIELD(core__msg__RobotReport, battery_soc),
    SALTMARSH_FIELD(core__msg__RobotReport, battery_current),
    SALTMARSH_FIELD(core__msg__RobotReport, battery_temperature),
    SALTMARSH_FIELD(core__msg__RobotReport, battery_power),
    SALTMARSH_FIELD(core__msg__RobotReport, dof_pos),
    SALTMARSH_FIELD(core__msg__RobotReport, dof_vel),
    SALTMARSH_FIELD(core__msg__RobotReport, dof_tau),
    SALTMARSH_FIELD(core__msg__RobotReport, ang_vel),
    SALTMARSH_FIELD(core__msg__RobotReport, proj_grav),
    SALTMARSH_FIELD(core__msg__RobotReport, lin_vel),
    SALTMARSH_FIELD(core__msg__RobotReport, height_map));
};

SALTMARSH_MESSAGE(core, msg, RobotReport)
