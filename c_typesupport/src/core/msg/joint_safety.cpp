/*
 * Puts JointSafety's four members on the wire in the listed order and instantiates its handle,
 * record and size functions.
 */
#include "registry.hpp"

template <>
struct saltmarsh::fields<core__msg__JointSafety>
{
  static constexpr auto members = std::make_tuple(
    SALTMARSH_FIELD(core__msg__JointSafety, float_1),
    SALTMARSH_FIELD(core__msg__JointSafety, float_2),
    SALTMARSH_FIELD(core__msg__JointSafety, float_3),
    SALTMARSH_FIELD(core__msg__JointSafety, float_4));
};

SALTMARSH_MESSAGE(core, msg, JointSafety)
