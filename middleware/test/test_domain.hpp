// A domain and names of this test process's own, and how long a test waits on loopback: shared by
// the middleware's tests and, installed, by those of the packages above it.
#ifndef LOOPBACK_TEST_DOMAIN_HPP_
#define LOOPBACK_TEST_DOMAIN_HPP_

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "core_middleware/participant.hpp"

namespace loopback
{

using std::chrono::steady_clock;

// Discovery and arrival waits; a run that needs longer has failed.
constexpr auto wait_limit = std::chrono::seconds(20);

// Another test run on this machine gets another domain or at least other topics.
inline uint32_t test_domain() { return 1 + static_cast<uint32_t>(getpid()) % 200; }

inline std::string unique_name(const std::string & base)
{
  static std::atomic<int> next{0};
  return "/" + base + "_" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

// Polls the condition until it holds or the bound passes; whether it held.
template <class Condition>
bool eventually(std::chrono::milliseconds bound, Condition condition)
{
  const auto until = steady_clock::now() + bound;
  while (!condition()) {
    if (steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

template <class Condition>
bool eventually(Condition condition)
{
  return eventually(wait_limit, condition);
}

inline core_middleware::participant_options options(const char * name)
{
  core_middleware::participant_options o;
  o.domain_id = test_domain();
  o.name = name;
  return o;
}

}  // namespace loopback

#endif  // LOOPBACK_TEST_DOMAIN_HPP_
