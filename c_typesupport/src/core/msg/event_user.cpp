/*
 * Lists EventUser's four flags in wire order, then instantiates its handle, callbacks record and
 * exported size functions.
 */
#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__EventUser>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__EventUser, flag_1), SALTMARSH_FIELD(core__msg__EventUser, flag_2),
    SALTMARSH_FIELD(core__msg__EventUser, flag_3), SALTMARSH_FIELD(core__msg__EventUser, flag_4));
};

SALTMARSH_MESSAGE(core, msg, EventUser)
