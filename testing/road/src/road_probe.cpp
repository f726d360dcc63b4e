// road_probe echo PORT [--seconds S]: says "bound", then sends every UDP datagram back where it
//   came from.
// road_probe ping ADDRESS PORT [--count N] [--interval-ms I] [--size B] [--linger-ms L]:
//   sends N numbered datagrams of B bytes, one every I ms, while it takes the echoes; prints
//   "sent N received M reordered R p50_ms X p99_ms Y".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CLI/CLI.hpp"
#include "core_road/figures.hpp"

namespace
{

using std::chrono::steady_clock;

// Measures UDP round trips: one process returns datagrams unchanged, the other sends numbered ones
// and times their return. Since the payload comes back untouched, each echo carries its own number
// and send time, so the sender needs neither a table of pending sends nor a clock shared with the
// other host. The sender works on one thread: it takes echoes in the gaps between sends, then
// lingers for late ones before it prints the figures. The echo has to be bound before the first
// ping, which its "bound" line lets a caller wait for.
constexpr size_t header_size = 2 * sizeof(uint64_t);  // number, send time

int64_t now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
           steady_clock::now().time_since_epoch())
    .count();
}

// The caller owns the returned descriptor; -1 means the reason is already on stderr. Port 0 lets
// the kernel pick a free port, which is how ping gets its own.
int bound_socket(uint16_t port)
{
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    std::perror("road_probe: socket");
    return -1;
  }
  return fd;
}

int echo(uint16_t port, double seconds)
{
  const int fd = bound_socket(port);
  if (fd < 0) {
    return 1;
  }
  std::printf("bound\n");
  // Into a pipe stdout is block buffered, so without the flush a waiting caller would not see the
  // line until exit.
  std::fflush(stdout);
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  std::vector<char> buffer(65536);
  const auto until = steady_clock::now() + std::chrono::duration<double>(seconds);
  while (steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit brings the loop back to its deadline when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n =
      ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
    if (n > 0) {
      ::sendto(
        fd, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), length);
    }
  }
  ::close(fd);
  return 0;
}

int ping(
  const std::string & to, uint16_t port, size_t count, double interval_ms, size_t size,
  double linger_ms)
{
  const int fd = bound_socket(0);
  if (fd < 0) {
    return 1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, to.c_str(), &address.sin_addr) != 1) {
    std::fprintf(stderr, "road_probe: %s is not an IPv4 address\n", to.c_str());
    return 2;
  }
  // A size below the header is raised to it: 8 still sends 16 bytes. Bytes after the header stay
  // zero.
  std::vector<char> out(std::max(size, header_size));
  std::vector<char> in(65536);
  std::set<uint64_t> received;
  std::vector<double> round_trips;
  uint64_t highest = 0;
  size_t reordered = 0;
  const auto take = [&](int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
      return;
    }
    const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
    // Covers both a failed recv and a datagram too short for the header. The cast keeps the
    // comparison signed; unsigned, -1 would pass as a huge length.
    if (n < static_cast<ssize_t>(header_size)) {
      return;
    }
    uint64_t number = 0;
    int64_t sent = 0;
    std::memcpy(&number, in.data(), sizeof(number));
    std::memcpy(&sent, in.data() + sizeof(number), sizeof(sent));
    // A second copy of an echo adds neither to the count nor to the times.
    if (!received.insert(number).second) {
      return;
    }
    // Counts echoes that come after a higher number: arrivals 1, 4, 2, 3 give 2.
    reordered += number < highest ? 1 : 0;
    highest = std::max(highest, number);
    round_trips.push_back(static_cast<double>(now_ns() - sent) * 1e-6);
  };
  const auto period = std::chrono::duration<double, std::milli>(interval_ms);
  auto next = steady_clock::now();
  for (uint64_t number = 1; number <= count; ++number) {
    const int64_t sent = now_ns();
    std::memcpy(out.data(), &number, sizeof(number));
    std::memcpy(out.data() + sizeof(number), &sent, sizeof(sent));
    ::sendto(
      fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    // Stepping from the last due time, not from now, keeps small delays from adding up. A loop
    // that falls behind sends without a pause until it has caught up.
    next += std::chrono::duration_cast<steady_clock::duration>(period);
    while (steady_clock::now() < next) {
      const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - steady_clock::now());
      // Rounded down to whole milliseconds, so the last fraction is spent in polls of 0 ms and the
      // next send is not late. The lower bound matters because poll takes a negative timeout as
      // endless.
      take(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    }
  }
  const auto until = steady_clock::now() + std::chrono::duration<double, std::milli>(linger_ms);
  // Ends early once every number is back; with losses it runs the full linger time, in steps of at
  // most 10 ms.
  while (received.size() < count && steady_clock::now() < until) {
    take(10);
  }
  ::close(fd);
  std::printf(
    "sent %zu received %zu reordered %zu p50_ms %.3f p99_ms %.3f\n", count, received.size(),
    reordered, core_road::percentile(round_trips, 0.5).value_or(-1),
    core_road::percentile(round_trips, 0.99).value_or(-1));
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  CLI::App app("UDP round trips between hosts of a test network.");
  app.require_subcommand(1);
  uint16_t port = 9000;
  double seconds = 120;
  auto * echo_command = app.add_subcommand("echo", "send every datagram back");
  echo_command->add_option("port", port)->required();
  echo_command->add_option("--seconds", seconds, "stop after this long")->capture_default_str();
  std::string to;
  size_t count = 100;
  double interval_ms = 10;
  size_t size = 64;
  double linger_ms = 2000;
  auto * ping_command = app.add_subcommand("ping", "measure round trips");
  ping_command->add_option("address", to)->required();
  ping_command->add_option("port", port)->required();
  ping_command->add_option("--count", count)->capture_default_str();
  ping_command->add_option("--interval-ms", interval_ms)->capture_default_str();
  ping_command->add_option("--size", size, "datagram bytes")->capture_default_str();
  ping_command->add_option("--linger-ms", linger_ms, "wait for late echoes")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  // Exactly one subcommand is required, so anything other than echo is ping.
  if (echo_command->parsed()) {
    return echo(port, seconds);
  }
  return ping(to, port, count, interval_ms, size, linger_ms);
}
