// Which web pages may open a WebSocket to the bridge: a page the user visits elsewhere must not
// reach the robot through it.
#ifndef CORE_BRIDGE__ORIGIN_HPP_
#define CORE_BRIDGE__ORIGIN_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core_bridge
{

struct origin_policy
{
  std::string listen_address;        // "127.0.0.1", or "0.0.0.0" for every address
  uint16_t port = 0;                 // the port listened on
  std::vector<std::string> allowed;  // --allow-origin values, e.g. "https://app.foxglove.dev"
};

// Accepted: no Origin header (native and desktop clients), an allowed origin, and the bridge's
// own page: "http://" + Host when Host names the listened address and port. A host name is never
// taken for the address, even if it resolves to it, so a page of another site that rebinds its
// name to this machine stays out; with a wildcard address, any IPv4 literal host is the
// bridge's own.
bool origin_accepted(
  const origin_policy & policy, const std::optional<std::string> & origin,
  const std::string & host);

// "https://app.foxglove.dev" stays, "https://app.foxglove.dev/" loses its slash; anything but
// scheme://host[:port] is refused with std::invalid_argument.
std::string normalize_origin(const std::string & origin);

}  // namespace core_bridge

#endif  // CORE_BRIDGE__ORIGIN_HPP_
