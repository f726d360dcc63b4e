/*
 * Gives ImuSafetyRule's three members their wire order and instantiates the message's handle,
 * record and size functions.
 */
#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__ImuSafetyRule>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__ImuSafetyRule, int_1),
    SALTMARSH_FIELD(core__msg__ImuSafetyRule, flag_1),
    SALTMARSH_FIELD(core__msg__ImuSafetyRule, float_1));
};

SALTMARSH_MESSAGE(core, msg, ImuSafetyRule)
