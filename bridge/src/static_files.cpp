#include "core_bridge/static_files.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace core_bridge
{

namespace
{

bool ends_with(const std::string & text, const std::string & tail)
{
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<std::string> real_path(const std::string & path)
{
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  return std::string(resolved);
}

}  // namespace

std::string content_type_of(const std::string & name)
{
  static const std::pair<const char *, const char *> types[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
  };
  for (const auto & [extension, type] : types) {
    if (ends_with(name, extension)) {
      return type;
    }
  }
  return {};
}

std::optional<static_file> resolve_static(const std::string & web_root, const std::string & target)
{
  std::string path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path[0] != '/') {
    return std::nullopt;
  }
  if (path == "/") {
    path = "/index.html";
  }
  if (
    path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
    path.find('\0') != std::string::npos || path.find("//") != std::string::npos) {
    return std::nullopt;
  }
  const std::string type = content_type_of(path);
  if (type.empty()) {
    return std::nullopt;
  }
  const auto root = real_path(web_root);
  const auto file = real_path(web_root + path);
  if (!root || !file || file->compare(0, root->size() + 1, *root + "/") != 0) {
    return std::nullopt;
  }
  struct stat info
  {};
  if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return static_file{*file, type};
}

}  // namespace core_bridge
