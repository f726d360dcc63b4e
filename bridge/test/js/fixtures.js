// Messages with every field away from its default, as YAML for core_topic pub and as the values
// a decoded message must show.
"use strict";

const YAML = require("yaml");

const robotReport = `robot_state: 3
robot_state_name: walking
flag_1: true
byte_1: 255
active_command_source: 2
active_command_source_name: '12'
flag_2: true
flag_3: false
flag_4: true
values: [1.5, -2.25, 0.1, 3.4028235e+38, 1.0e-45, -0.0, 42, 7]
flag_5: true
flag_6: false
flag_7: true
flag_8: false
flag_9: true
flag_10: false
flag_11: true
flag_12: true
error_reason: "motor 3: it's \\"hot\\"\\nsecond line"
motor_pattern: [FL_hip, '', 'true', überhitzt ✓]
motor_pattern_ok: [true, false, true, true]
motor_err: ['FL_thigh: encoder timeout']
battery_voltage: '25.2'
battery_soc: '81'
battery_current: '-4.7'
battery_temperature: '33.0'
battery_power: '-118'
dof_pos: [0.0, 0.8, -1.5, 0.0, 0.8, -1.5]
dof_vel: [0.01]
dof_tau: [-6.0, 1.5]
ang_vel: [0.0, 0.0, 0.02]
proj_grav: [0.0, 0.0, -1.0]
lin_vel: [0.1, 0.0, 0.0]
height_map: [0.5, 0.25, 0.125]
`;

// Nested messages of three packages: core, nav_msgs and what it nests.
const commandUser = `odometry:
  header: {stamp: {sec: -3, nanosec: 999999999}, frame_id: odom}
  child_frame_id: base_link
  pose:
    pose: {position: {x: 1.25, y: -2.5, z: 0.1}, orientation: {x: 0, y: 0, z: 0.7071067811865476, w: 0.7071067811865476}}
    covariance: [0.01, 0, 0, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0, 0.2]
  twist:
    twist: {linear: {x: 0.4, y: 0, z: 0}, angular: {x: 0, y: 0, z: -0.3}}
    covariance: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36]
event: {flag_1: true, flag_4: true}
`;

const request = `robot_motor_ids: [0, 1, 2, 255]
robot_motor_kp: [20.0, 20.5, 21.0, 0.3]
robot_motor_kd: [0.5]
robot_max_torque_nm: [33.5, 33.5]
int_1: -2147483648
int_2: 2147483647
int_3: 3
int_4: -4
int_5: 5
int_6: 6
int_7: 7
int_8: 8
float_1: 0.1
float_2: -0.2
float_3: 1.0e+10
float_4: 4
values_1: [1, 2, 3, 4, 5, 6, 7, 8]
values_2: [-1, -2, -3, -4, -5, -6, -7, -8.5]
double_1: 0.1
double_2: -1.0e-300
flag_1: true
int_9: 9
int_10: 10
int_11: 11
int_12: 12
int_13: 13
int_14: 14
values_3: [0, 0, 0, 0, 0, 0, 0, 1]
values_4: [1, 0, 0, 0, 0, 0, 0, 0]
float_5: 5.5
float_6: 6.5
float_7: 7.5
wma_weights: [0.5, 0.3, 0.2]
safety_motor_rules:
- motor_id: 4
  joint_safety: {float_1: 1, float_2: 2, float_3: 3, float_4: 4}
- motor_id: 5
  joint_safety: {float_1: -1, float_2: -2, float_3: -3, float_4: -4.5}
safety_imu_rules:
- {int_1: -7, flag_1: true, float_1: 0.7}
`;

const response = "{success: true, reason: 'applied: 12 motors'}";

const values = (text) => YAML.parse(text);

module.exports = { robotReport, commandUser, request, response, values };
