#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__CommandUser>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__CommandUser, odometry),
    SALTMARSH_FIELD(core__msg__CommandUser, event));
};

SALTMARSH_MESSAGE(core, msg, CommandUser)
