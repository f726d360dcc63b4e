#ifndef CORE__SRV__DETAIL__DYNAMIC_PARAM__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_
#define CORE__SRV__DETAIL__DYNAMIC_PARAM__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_

#include "brackwater/declare.hpp"
#include "core/srv/detail/dynamic_param__struct.hpp"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support_decl.hpp"

BRACKWATER_DECLARE_MESSAGE(core, srv, DynamicParam_Request)
BRACKWATER_DECLARE_MESSAGE(core, srv, DynamicParam_Response)

namespace rosidl_typesupport_fastrtps_cpp
{
template <>
BRACKWATER_PUBLIC const rosidl_service_type_support_t *
get_service_type_support_handle<core::srv::DynamicParam>();
}  // namespace rosidl_typesupport_fastrtps_cpp

extern "C" BRACKWATER_PUBLIC const rosidl_service_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__core__srv__DynamicParam();

#endif  // CORE__SRV__DETAIL__DYNAMIC_PARAM__ROSIDL_TYPESUPPORT_FASTRTPS_CPP_HPP_
