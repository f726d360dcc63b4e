#include "registry.hpp"

using core::msg::JointSafety;

template <>
struct brackwater::fields<JointSafety>
{
  static constexpr auto members = std::make_tuple(
    &JointSafety::float_1, &JointSafety::float_2, &JointSafety::float_3, &JointSafety::float_4);
};

BRACKWATER_MESSAGE(core, msg, JointSafety)
