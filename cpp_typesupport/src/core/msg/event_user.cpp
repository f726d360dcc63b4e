#include "registry.hpp"

using core::msg::EventUser;

template <>
struct brackwater::fields<EventUser>
{
  static constexpr auto members =
    std::make_tuple(&EventUser::flag_1, &EventUser::flag_2, &EventUser::flag_3, &EventUser::flag_4);
};

BRACKWATER_MESSAGE(core, msg, EventUser)
