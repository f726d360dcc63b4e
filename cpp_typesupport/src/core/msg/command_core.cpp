#include "registry.hpp"

using core::msg::CommandCore;

template <>
struct brackwater::fields<CommandCore>
{
  static constexpr auto members =
    std::make_tuple(&CommandCore::values, &CommandCore::event, &CommandCore::byte_1);
};

BRACKWATER_MESSAGE(core, msg, CommandCore)
