#include "unknown_flags.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace core_topic
{

namespace
{

size_t edit_distance(const std::string & a, const std::string & b)
{
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> flags_of(const CLI::App & command)
{
  std::vector<std::string> flags;
  for (const CLI::Option * option : command.get_options()) {
    for (const auto & name : option->get_lnames()) {
      flags.push_back("--" + name);
    }
    for (const auto & name : option->get_snames()) {
      flags.push_back("-" + name);
    }
  }
  return flags;
}

bool is_number(const std::string & text)
{
  size_t start = text[0] == '-' ? 1 : 0;
  return start < text.size() && std::all_of(text.begin() + start, text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
         });
}

}  // namespace

std::vector<std::string> unknown_flag_lines(
  const CLI::App & app, const std::vector<std::string> & args)
{
  // The command the arguments name: subcommands come first, before any flag or value.
  const CLI::App * command = &app;
  std::string path;
  size_t first = 0;
  for (; first < args.size(); ++first) {
    const auto subs = command->get_subcommands(
      [&](const CLI::App * sub) { return sub->get_name() == args[first]; });
    if (subs.empty()) {
      break;
    }
    command = subs.front();
    path += " " + command->get_name();
  }
  const auto known = flags_of(*command);
  std::vector<std::string> lines;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string & arg = args[i];
    if (arg == "--") {
      break;
    }
    if (arg.size() < 2 || arg[0] != '-' || is_number(arg)) {
      continue;
    }
    const std::string flag = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), flag) != known.end()) {
      continue;
    }
    std::string nearest;
    size_t best = std::max<size_t>(2, flag.size() / 3) + 1;
    for (const auto & candidate : known) {
      const size_t distance = edit_distance(flag, candidate);
      // A typed prefix of one flag ("--cont") is as near as it gets.
      const bool prefix = candidate.rfind(flag, 0) == 0 && flag.size() >= 3;
      const size_t score = prefix ? 0 : distance;
      if (score < best) {
        best = score;
        nearest = candidate;
      }
    }
    lines.push_back(
      "unknown flag " + flag +
      (nearest.empty() ? " (core_topic" + path + " --help lists the flags)"
                       : ": did you mean " + nearest + "?"));
  }
  return lines;
}

void refuse_negative_counts(CLI::App & app)
{
  for (CLI::Option * option : app.get_options()) {
    if (option->get_type_name() == "UINT") {
      option->check(CLI::Validator(
        [](std::string & value) {
          return !value.empty() && value[0] == '-' ? value + " is negative; 0 or more is needed"
                                                   : std::string();
        },
        "", "non-negative"));
    }
  }
  for (CLI::App * sub : app.get_subcommands([](CLI::App *) { return true; })) {
    refuse_negative_counts(*sub);
  }
}

}  // namespace core_topic
