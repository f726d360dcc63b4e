#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__EventCore>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__EventCore, flag_1), SALTMARSH_FIELD(core__msg__EventCore, flag_2),
    SALTMARSH_FIELD(core__msg__EventCore, flag_3), SALTMARSH_FIELD(core__msg__EventCore, flag_4),
    SALTMARSH_FIELD(core__msg__EventCore, flag_5));
};

SALTMARSH_MESSAGE(core, msg, EventCore)
