#include "core_introspection/documents.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core_introspection/yaml.hpp"

namespace core_introspection
{

namespace
{

// "---" or "..." alone or followed by a blank: YAML forbids both at the start of a line inside
// any scalar, so the text can be split there before it is parsed.
bool is_marker(const std::string & text, size_t at, const char * marker)
{
  if (text.compare(at, 3, marker) != 0) {
    return false;
  }
  const size_t after = at + 3;
  return after == text.size() || text[after] == ' ' || text[after] == '\t' || text[after] == '\n' ||
         text[after] == '\r';
}

std::string where(size_t number, size_t line)
{
  return "document " + std::to_string(number) + " (line " + std::to_string(line) + "): ";
}

struct chunk
{
  std::string text;
  size_t first_line = 1;
};

// Each `---` line begins a document (and stays in it: "--- {a: 1}" holds the mapping); each
// `...` line ends one.
std::vector<chunk> split(const std::string & text)
{
  std::vector<chunk> chunks(1);
  size_t line = 1;
  for (size_t at = 0; at < text.size(); ++line) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (is_marker(text, at, "---")) {
      chunks.push_back({"", line});
    } else if (is_marker(text, at, "...")) {
      chunks.push_back({"", line + 1});
      at = end;
      continue;
    }
    chunks.back().text.append(text, at, end - at);
    at = end;
  }
  return chunks;
}

}  // namespace

std::vector<yaml_document> parse_documents(const std::string & text)
{
  std::vector<yaml_document> documents;
  for (const chunk & piece : split(text)) {
    const size_t number = documents.size() + 1;
    YAML::Node node;
    try {
      node = YAML::Load(piece.text);
    } catch (const YAML::Exception & e) {
      // An unclosed list or mapping is found at the end: name the document's last line then.
      const size_t lines = static_cast<size_t>(std::max<std::ptrdiff_t>(
        1, std::count(piece.text.begin(), piece.text.end(), '\n') +
             (!piece.text.empty() && piece.text.back() != '\n')));
      const bool inside = !e.mark.is_null() && static_cast<size_t>(e.mark.line) < lines;
      const size_t line =
        piece.first_line + (inside ? static_cast<size_t>(e.mark.line) : lines - 1);
      throw yaml_error(
        where(number, line) + "not valid YAML: " + e.msg +
        (inside ? " (column " + std::to_string(e.mark.column + 1) + ")" : ""));
    }
    if (node.IsNull()) {
      continue;
    }
    const size_t line = piece.first_line + static_cast<size_t>(node.Mark().line);
    if (!node.IsMap()) {
      throw yaml_error(where(number, line) + "expected a YAML mapping of field names to values");
    }
    documents.push_back({node, number, line});
  }
  return documents;
}

void from_yaml(const type_description & type, const yaml_document & document, void * message)
{
  try {
    from_yaml(type, document.values, message);
  } catch (const yaml_error & e) {
    throw yaml_error(where(document.number, document.line) + e.what());
  }
}

}  // namespace core_introspection
