#include "registry.hpp"

using core::srv::DynamicParam_Request;
using core::srv::DynamicParam_Response;
using Request = DynamicParam_Request;

template <>
struct brackwater::fields<DynamicParam_Request>
{
  static constexpr auto members = std::make_tuple(
    &Request::robot_motor_ids, &Request::robot_motor_kp, &Request::robot_motor_kd,
    &Request::robot_max_torque_nm, &Request::int_1, &Request::int_2, &Request::int_3,
    &Request::int_4, &Request::int_5, &Request::int_6, &Request::int_7, &Request::int_8,
    &Request::float_1, &Request::float_2, &Request::float_3, &Request::float_4, &Request::values_1,
    &Request::values_2, &Request::double_1, &Request::double_2, &Request::flag_1, &Request::int_9,
    &Request::int_10, &Request::int_11, &Request::int_12, &Request::int_13, &Request::int_14,
    &Request::values_3, &Request::values_4, &Request::float_5, &Request::float_6, &Request::float_7,
    &Request::wma_weights, &Request::safety_motor_rules, &Request::safety_imu_rules);
};

template <>
struct brackwater::fields<DynamicParam_Response>
{
  static constexpr auto members =
    std::make_tuple(&DynamicParam_Response::success, &DynamicParam_Response::reason);
};

BRACKWATER_DEFINE_TYPED_FUNCTIONS(core, srv, DynamicParam_Request)
BRACKWATER_MESSAGE_HANDLE(core, srv, DynamicParam_Request)
BRACKWATER_DEFINE_TYPED_FUNCTIONS(core, srv, DynamicParam_Response)
BRACKWATER_MESSAGE_HANDLE(core, srv, DynamicParam_Response)
BRACKWATER_SERVICE(core, srv, DynamicParam)
