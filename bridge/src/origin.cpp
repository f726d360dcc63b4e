#include "core_bridge/origin.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace core_bridge
{

namespace
{

std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

bool is_ipv4_literal(const std::string & host)
{
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool is_wildcard(const std::string & address) { return address == "0.0.0.0" || address == "::"; }

}  // namespace

std::string normalize_origin(const std::string & origin)
{
  std::string text = lower(origin);
  if (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  const auto scheme_end = text.find("://");
  if (
    scheme_end == std::string::npos || scheme_end == 0 || scheme_end + 3 >= text.size() ||
    text.find('/', scheme_end + 3) != std::string::npos) {
    throw std::invalid_argument(
      "'" + origin + "' is not an origin (scheme://host[:port], e.g. https://app.foxglove.dev)");
  }
  return text;
}

bool origin_accepted(
  const origin_policy & policy, const std::optional<std::string> & origin, const std::string & host)
{
  if (!origin) {
    return true;
  }
  const std::string given = lower(*origin);
  for (const auto & allowed : policy.allowed) {
    if (given == allowed) {
      return true;
    }
  }
  if (given != "http://" + lower(host)) {
    return false;
  }
  const auto colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']') != std::string::npos) {
    return false;  // the port must be named, and IPv6 literals are not listened on
  }
  const std::string name = host.substr(0, colon);
  if (host.substr(colon + 1) != std::to_string(policy.port)) {
    return false;
  }
  return name == policy.listen_address ||
         (is_wildcard(policy.listen_address) && is_ipv4_literal(name));
}

}  // namespace core_bridge
