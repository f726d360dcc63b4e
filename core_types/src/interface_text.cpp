#include "core_types/interface_text.hpp"

#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core_types/definitions.hpp"

namespace core_types
{

namespace
{

bool is_python_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string right_stripped(std::string text)
{
  while (!text.empty() && is_python_space(text.back())) {
    text.pop_back();
  }
  return text;
}

std::string stripped(const std::string & text)
{
  size_t start = 0;
  while (start < text.size() && is_python_space(text[start])) {
    ++start;
  }
  return right_stripped(text.substr(start));
}

std::string without_leading(const std::string & text, const std::string & characters)
{
  const size_t start = text.find_first_not_of(characters);
  return start == std::string::npos ? "" : text.substr(start);
}

// ros2's parser takes a lone bracketed unit ("[m/s]") out of a comment before keeping it.
std::string without_unit(const std::string & comment)
{
  static const std::regex unit(R"(\s*\[[^,\]]+\])");
  auto first = std::sregex_iterator(comment.begin(), comment.end(), unit);
  if (first == std::sregex_iterator() || std::next(first) != std::sregex_iterator()) {
    return comment;
  }
  const std::string found = first->str();
  std::string left = comment;
  for (size_t at = left.find(found); at != std::string::npos; at = left.find(found, at)) {
    left.erase(at, found.size());
  }
  return left;
}

// The lines of a file as Python iterates them, trailing whitespace stripped.
std::vector<std::string> lines_of(const std::string & text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    lines.push_back(right_stripped(text.substr(start, stop - start)));
    start = stop + 1;
  }
  return lines;
}

using lookup = std::function<const std::string *(const std::string &)>;

void show(
  const lookup & definition, const std::string & ros_name, bool with_comments,
  bool nested_with_comments, size_t level, std::string & out)
{
  const std::string * text = definition(ros_name);
  if (text == nullptr) {
    return;
  }
  const std::string indent(level, '\t');
  for (const auto & line : lines_of(*text)) {
    const shown_line shown = with_comments ? shown_line{true, line} : without_comments(line);
    if (shown.kept) {
      out += (shown.text.empty() ? "" : indent + shown.text) + "\n";
    }
    if (line == "---") {
      continue;
    }
    for (const auto & nested : nested_types(ros_name, line)) {
      show(definition, nested, nested_with_comments, nested_with_comments, level + 1, out);
    }
  }
}

}  // namespace

// Each line is judged alone, as ros2 Humble's `interface show` parses it: a comment line whose
// text is empty once "#"s and a unit are taken ("#", "# [m]") is not a comment to it, nor is an
// indented one, and both stay; so does a trailing comment left empty ("int32 x # [m]").
shown_line without_comments(const std::string & line)
{
  if (line == "---") {
    return {true, line};
  }
  if (line.empty()) {
    return {false, ""};
  }
  std::string parsed = line;
  for (auto & c : parsed) {
    c = c == '\t' ? ' ' : c;
  }
  if (parsed[0] == '#') {
    return {without_unit(without_leading(parsed, "#")).empty(), line};
  }
  const size_t hash = parsed.find('#');
  if (hash == std::string::npos || parsed.find_first_not_of(' ') >= hash) {
    return {true, line};
  }
  const std::string comment = without_unit(without_leading(parsed.substr(hash), "#"));
  if (comment.empty()) {
    return {true, line};
  }
  return {true, stripped(line.substr(0, hash))};
}

std::string interface_show(
  const std::string & ros_name, shown_comments comments, const lookup & definition)
{
  std::string out;
  show(
    definition, ros_name, comments != shown_comments::none, comments == shown_comments::all, 0,
    out);
  return out;
}

std::string interface_show(const std::string & ros_name, shown_comments comments)
{
  return interface_show(ros_name, comments, definition_of);
}

std::string interface_named(const std::string & name)
{
  if (definition_of(name) != nullptr) {
    return name;
  }
  const size_t slash = name.find('/');
  if (slash != std::string::npos) {
    if (name.find('/', slash + 1) != std::string::npos) {
      return "";
    }
    for (const char * kind : {"/msg/", "/srv/", "/action/"}) {
      const std::string full = name.substr(0, slash) + kind + name.substr(slash + 1);
      if (definition_of(full) != nullptr) {
        return full;
      }
    }
    return "";
  }
  std::string found;
  for (const auto & [full, text] : definitions()) {
    if (full.substr(full.rfind('/') + 1) == name) {
      if (!found.empty()) {
        return "";
      }
      found = full;
    }
  }
  return found;
}

interface_names carried_interfaces()
{
  interface_names names;
  const auto part_of_service = [](const std::string & full) {
    for (const std::string suffix : {"_Request", "_Response"}) {
      if (
        full.size() > suffix.size() &&
        full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        definition_of(full.substr(0, full.size() - suffix.size())) != nullptr) {
        return true;
      }
    }
    return false;
  };
  for (const auto & [full, text] : definitions()) {
    const size_t slash = full.find('/');
    const std::string kind = full.substr(slash + 1, full.find('/', slash + 1) - slash - 1);
    if (kind == "msg") {
      names.messages.push_back(full);
    } else if (kind == "srv" && !part_of_service(full)) {
      names.services.push_back(full);
    } else if (kind == "action") {
      names.actions.push_back(full);
    }
  }
  return names;
}

}  // namespace core_types
