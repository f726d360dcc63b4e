#ifndef CORE__SRV__DETAIL__DYNAMIC_PARAM__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
#define CORE__SRV__DETAIL__DYNAMIC_PARAM__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_

#include "core/srv/detail/dynamic_param__struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "saltmarsh/declare.h"

SALTMARSH_DECLARE_MESSAGE(core, srv, DynamicParam_Request)
SALTMARSH_DECLARE_MESSAGE(core, srv, DynamicParam_Response)

extern "C" SALTMARSH_PUBLIC const rosidl_service_type_support_t *
rosidl_typesupport_fastrtps_c__get_service_type_support_handle__core__srv__DynamicParam();

#endif  // CORE__SRV__DETAIL__DYNAMIC_PARAM__ROSIDL_TYPESUPPORT_FASTRTPS_C_H_
