/*
 * Describes both halves of the DynamicParam service and registers it. The request and the response
 * each get a member list, size functions and a handle, much like standalone messages. Their
 * identifiers are filled by the service's own initialiser, which also points the service record at
 * the two handles.
 */
#include "registry.hpp"

using Request = core__srv__DynamicParam_Request;
using Response = core__srv__DynamicParam_Response;

template <>
struct saltmarsh::fields<Request>
{
  // The alias does not alter the failure lines, because SALTMARSH_FIELD turns only the member name
  // into text.
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(Request, robot_motor_ids), SALTMARSH_FIELD(Request, robot_motor_kp),
    SALTMARSH_FIELD(Request, robot_motor_kd), SALTMARSH_FIELD(Request, robot_max_torque_nm),
    SALTMARSH_FIELD(Request, int_1), SALTMARSH_FIELD(Request, int_2),
    SALTMARSH_FIELD(Request, int_3), SALTMARSH_FIELD(Request, int_4),
    SALTMARSH_FIELD(Request, int_5), SALTMARSH_FIELD(Request, int_6),
    SALTMARSH_FIELD(Request, int_7), SALTMARSH_FIELD(Request, int_8),
    SALTMARSH_FIELD(Request, float_1), SALTMARSH_FIELD(Request, float_2),
    SALTMARSH_FIELD(Request, float_3), SALTMARSH_FIELD(Request, float_4),
    SALTMARSH_FIELD(Request, values_1), SALTMARSH_FIELD(Request, values_2),
    SALTMARSH_FIELD(Request, double_1), SALTMARSH_FIELD(Request, double_2),
    SALTMARSH_FIELD(Request, flag_1), SALTMARSH_FIELD(Request, int_9),
    SALTMARSH_FIELD(Request, int_10), SALTMARSH_FIELD(Request, int_11),
    SALTMARSH_FIELD(Request, int_12), SALTMARSH_FIELD(Request, int_13),
    SALTMARSH_FIELD(Request, int_14), SALTMARSH_FIELD(Request, values_3),
    SALTMARSH_FIELD(Request, values_4), SALTMARSH_FIELD(Request, float_5),
    SALTMARSH_FIELD(Request, float_6), SALTMARSH_FIELD(Request, float_7),
    SALTMARSH_FIELD(Request, wma_weights), SALTMARSH_FIELD(Request, safety_motor_rules),
    SALTMARSH_FIELD(Request, safety_imu_rules));
};

template <>
struct saltmarsh::fields<Response>
{
  static constexpr auto members =
    std::make_tuple(SALTMARSH_FIELD(Response, success), SALTMARSH_FIELD(Response, reason));
};

// SALTMARSH_MESSAGE would add an initialiser per handle, work that SALTMARSH_SERVICE does for
// both. The service line must stay last: it names DynamicParam_Request_handle and
// DynamicParam_Response_handle, which the handle macros define in this unit.
SALTMARSH_DEFINE_SIZE_FUNCTIONS(core, srv, DynamicParam_Request)
SALTMARSH_MESSAGE_HANDLE(core, srv, DynamicParam_Request)
SALTMARSH_DEFINE_SIZE_FUNCTIONS(core, srv, DynamicParam_Response)
SALTMARSH_MESSAGE_HANDLE(core, srv, DynamicParam_Response)
SALTMARSH_SERVICE(core, srv, DynamicParam)
