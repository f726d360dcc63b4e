#include "registry.hpp"

using core::msg::CommandUser;

template <>
struct brackwater::fields<CommandUser>
{
  static constexpr auto members = std::make_tuple(&CommandUser::odometry, &CommandUser::event);
};

BRACKWATER_MESSAGE(core, msg, CommandUser)
