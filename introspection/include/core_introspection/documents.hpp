// Several messages in one YAML text, the way `echo` writes them: each document followed by a
// line `---`, so that what echo printed can be published again in turn.
#ifndef CORE_INTROSPECTION__DOCUMENTS_HPP_
#define CORE_INTROSPECTION__DOCUMENTS_HPP_

#include <cstddef>
#include <string>
#include <vector>

#include "core_introspection/type_description.hpp"
#include "yaml-cpp/yaml.h"

namespace core_introspection
{

struct yaml_document
{
  YAML::Node values;  // a mapping of field names to values
  size_t number = 0;  // counted from 1 among the documents that hold something
  size_t line = 0;    // the text's line, from 1, where its content starts
};

// The documents of the text, split at its `---` and `...` lines; each must be a mapping. Documents
// that hold nothing (the one after echo's last `---`, one of comments only) are left out, so text
// without any document gives none. Throws yaml_error naming the document and the line, e.g.
// "document 3 (line 25): not valid YAML: ...".
std::vector<yaml_document> parse_documents(const std::string & text);

// from_yaml of one document; its errors name the document, e.g.
// "document 3 (line 25): robot_state: 300 is out of range for uint8".
void from_yaml(const type_description & type, const yaml_document & document, void * message);

}  // namespace core_introspection

#endif  // CORE_INTROSPECTION__DOCUMENTS_HPP_
