// What core_topic says for a flag its command does not have.
#ifndef CORE_TOPIC__UNKNOWN_FLAGS_HPP_
#define CORE_TOPIC__UNKNOWN_FLAGS_HPP_

#include <string>
#include <vector>

#include "CLI/CLI.hpp"

namespace core_topic
{

// One line per flag of `args` (the arguments after the program name) that the command they
// name does not take, in the order typed, each with the nearest flag the command has when one
// is near. Empty when every flag is known.
std::vector<std::string> unknown_flag_lines(
  const CLI::App & app, const std::vector<std::string> & args);

// The flags whose values are counts refuse a negative number (CLI11 reads "-1" into an unsigned
// option as its largest value).
void refuse_negative_counts(CLI::App & app);

}  // namespace core_topic

#endif  // CORE_TOPIC__UNKNOWN_FLAGS_HPP_
