// The bridge: one DDS participant that serves what it discovers to WebSocket clients speaking
// the Foxglove protocol, and the page's files over plain HTTP on the same port.
#ifndef CORE_BRIDGE__BRIDGE_HPP_
#define CORE_BRIDGE__BRIDGE_HPP_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"

namespace core_bridge
{

struct bridge_options
{
  std::string address = "127.0.0.1";
  uint16_t port = 8765;             // 0: a free port, see Bridge::port()
  std::vector<std::string> topics;  // only these ROS topics when not empty
  // Client channels published on the domain, and the service servers callable.
  bool allow_publish = false;
  std::vector<std::string> allowed_origins;  // normalized, see normalize_origin
  core_types::side side = core_types::side::c;
  core_middleware::participant_options participant;
  std::string web_root;  // the page's folder; empty: no page
  std::string name = "core_topic bridge";
  // What may wait for one client, by bytes, before its oldest samples are dropped. It holds a
  // few of the largest reports (4 MB each) so that a client that keeps up loses none.
  size_t client_queue_bytes = 64u << 20;
  std::chrono::milliseconds service_timeout{5000};
  std::chrono::milliseconds discovery_interval{100};
  // Lines for the user (a client came or went, a refusal); may be empty.
  std::function<void(const std::string &)> log;
};

// Where the page's files are installed: share/core_bridge/web of this package's prefix.
std::string installed_web_root();

class Bridge
{
public:
  // Joins the domain and listens; throws std::runtime_error when the address cannot be listened
  // on.
  explicit Bridge(bridge_options options);
  ~Bridge();
  Bridge(const Bridge &) = delete;
  Bridge & operator=(const Bridge &) = delete;

  // The port listened on.
  uint16_t port() const;

  // Serves until stop is set, then closes every client and leaves the domain.
  void run(const std::atomic<bool> & stop);

private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace core_bridge

#endif  // CORE_BRIDGE__BRIDGE_HPP_
