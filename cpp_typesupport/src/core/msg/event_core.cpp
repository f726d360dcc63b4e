#include "registry.hpp"

using core::msg::EventCore;

template <>
struct brackwater::fields<EventCore>
{
  static constexpr auto members = std::make_tuple(
    &EventCore::flag_1, &EventCore::flag_2, &EventCore::flag_3, &EventCore::flag_4,
    &EventCore::flag_5);
};

BRACKWATER_MESSAGE(core, msg, EventCore)
