#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__CommandCore>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__CommandCore, values), SALTMARSH_FIELD(core__msg__CommandCore, event),
    SALTMARSH_FIELD(core__msg__CommandCore, byte_1));
};

SALTMARSH_MESSAGE(core, msg, CommandCore)
