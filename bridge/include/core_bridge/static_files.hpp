// The page's files, served by plain HTTP GET on the bridge's port: only regular files inside the
// web folder, whatever the request path says.
#ifndef CORE_BRIDGE__STATIC_FILES_HPP_
#define CORE_BRIDGE__STATIC_FILES_HPP_

#include <optional>
#include <string>

namespace core_bridge
{

struct static_file
{
  std::string path;  // absolute, inside the web folder
  std::string content_type;
};

// The file a request target names: "/" is index.html, "/NAME" is NAME in the folder or below.
// Null for anything outside the folder (after following symbolic links), a path with "..",
// "\\" or a NUL, a file of another kind than those served (.html, .js, .css, .png, .svg,
// .json), and a file that is not there. The query string is ignored.
std::optional<static_file> resolve_static(const std::string & web_root, const std::string & target);

// The content type of a served file name, or empty when the name's extension is not served.
std::string content_type_of(const std::string & name);

}  // namespace core_bridge

#endif  // CORE_BRIDGE__STATIC_FILES_HPP_
