#include "registry.hpp"

using core::msg::ImuSafetyRule;

template <>
struct brackwater::fields<ImuSafetyRule>
{
  static constexpr auto members =
    std::make_tuple(&ImuSafetyRule::int_1, &ImuSafetyRule::flag_1, &ImuSafetyRule::float_1);
};

BRACKWATER_MESSAGE(core, msg, ImuSafetyRule)
