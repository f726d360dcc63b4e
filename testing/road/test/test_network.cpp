// The fixture itself: its faults do what they say, nothing passes around them, and it leaves
// nothing behind, also when a test fails or is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_road/cases.hpp"
#include "road_fixture.hpp"

namespace
{

using namespace core_road;
using std::chrono::seconds;

using road_test::tools;

class Road : public road_test::needs_namespaces
{};

// Running and not a zombie.
bool alive(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<std::string> root_devices()
{
  std::vector<std::string> names;
  for (const auto & entry : std::filesystem::directory_iterator("/sys/class/net")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct round_trip_case
{
  const char * name;
  link_faults faults;
  size_t count;
  size_t size;      // bytes of each datagram
  double min_back;  // share of the datagrams that come back
  double max_back;
  double min_p50_ms;
  double max_p50_ms;
};

// A round trip crosses the faulty link twice: with loss p per frame, a datagram of f frames
// comes back with probability (1 - p)^(2f).
const round_trip_case round_trip_cases[] = {
  {"clean", {0, 0, 0}, 500, 64, 1.0, 1.0, 0, 5},
  {"20 % loss, one frame", {20, 0, 0}, 1000, 64, 0.57, 0.71, 0, 5},
  // 8000 bytes are 6 frames: lost when any of them is, 0.8^12 = 7 % back, not 64 %.
  {"20 % loss, six frames", {20, 0, 0}, 400, 8000, 0.02, 0.14, 0, 5},
  {"total loss", {100, 0, 0}, 100, 64, 0.0, 0.0, -1, -1},
  {"40 ms", {0, 40, 0}, 500, 64, 1.0, 1.0, 80, 95},
  // In order, a frame waits for the one before it: under load the delay leans to its upper end.
  {"40±20 ms", {0, 40, 20}, 500, 64, 1.0, 1.0, 70, 125},
};

TEST_F(Road, RoundTripsShowTheLinksFaults)
{
  for (const auto & c : round_trip_cases) {
    SCOPED_TRACE(c.name);
    auto net = faulty_network(2, c.faults);
    const outcome o = round_trips(tools, *net, c.count, 2, c.size);
    std::printf("round trips, %s, %zu bytes: %s\n", c.name, c.size, summary_of(o).c_str());
    ASSERT_EQ(o.got.sent, c.count) << o.trouble;
    const double back = static_cast<double>(o.got.arrived) / static_cast<double>(c.count);
    EXPECT_GE(back, c.min_back);
    EXPECT_LE(back, c.max_back);
    if (c.min_p50_ms >= 0) {
      ASSERT_TRUE(o.got.p50_ms.has_value());
      EXPECT_GE(*o.got.p50_ms, c.min_p50_ms);
      EXPECT_LE(*o.got.p50_ms, c.max_p50_ms);
    }
    // wirefilter keeps frames in order, jitter or not.
    EXPECT_EQ(o.got.out_of_order, 0u);
  }
}

// Processes of one machine could reach each other through Fast DDS's shared memory, which no
// namespace separates: once discovery over the link is done and the link drops everything,
// nothing may arrive.
TEST_F(Road, NothingPassesAroundALinkThatDropsEverything)
{
  stream_case c;
  c.count = 20;
  c.rate = 20;
  c.reliable = false;
  c.faults.loss_percent = 100;
  c.loss_after_discovery = true;
  c.quiet_s = 3;
  const outcome o = numbered_to_echo(tools, c);
  std::printf("total loss: %s\n", summary_of(o).c_str());
  EXPECT_EQ(o.got.arrived, 0u);
  EXPECT_EQ(o.got.corrupt, 0u);
}

TEST_F(Road, EachHostHasItsAddressMulticastRouteAndNeighbours)
{
  network net(3);
  for (size_t host = 0; host < 3; ++host) {
    SCOPED_TRACE(net.netns(host));
    const auto addresses = run_command(net.netns(host), {"ip", "-o", "-4", "addr", "show"});
    EXPECT_NE(addresses.out.find("inet " + net.address(host) + "/24"), std::string::npos)
      << addresses.out;
    EXPECT_NE(addresses.out.find("inet 127.0.0.1/8"), std::string::npos) << addresses.out;
    const auto routes = run_command(net.netns(host), {"ip", "-o", "route", "show"});
    EXPECT_NE(routes.out.find("224.0.0.0/4 dev eth0"), std::string::npos) << routes.out;
    EXPECT_EQ(routes.out.find("default"), std::string::npos) << routes.out;
    const auto neighbours =
      run_command(net.netns(host), {"ip", "neigh", "show", "nud", "permanent"});
    for (size_t other = 0; other < 3; ++other) {
      const bool listed = neighbours.out.find(net.address(other) + " ") != std::string::npos;
      EXPECT_EQ(listed, other != host) << neighbours.out;
    }
  }
}

// The test that the two below run in a process of their own, registered only there (see main):
// a network with every kind of part, a process in it, its names written to the trace file, then
// a failure (or a wait to be killed).
class LeavesATrace : public ::testing::Test
{
public:
  explicit LeavesATrace(std::string trace) : trace_(std::move(trace)) {}
  void TestBody() override;

private:
  std::string trace_;
};

void LeavesATrace::TestBody()
{
  network net(2);
  net.set_loss(0, 20);
  net.set_delay(0, 10, 5);
  process & echo = net.start(1, {tools.probe, "echo", "9000", "--seconds", "60"});
  ASSERT_TRUE(echo.wait_for_out("bound", 1, seconds(10)));
  {
    std::ofstream out(trace_);
    out << net.name() << "\n" << net.directory() << "\n";
    for (const pid_t pid : net.pids()) {
      out << pid << "\n";
    }
  }
  if (std::getenv("CORE_ROAD_HANG") != nullptr) {
    std::this_thread::sleep_for(seconds(60));
  }
  FAIL() << "failing on purpose, to show what a failed test leaves behind";
}

struct trace
{
  std::string name;
  std::string directory;
  std::vector<pid_t> pids;
};

trace read_trace(const std::string & path)
{
  trace t;
  std::ifstream in(path);
  std::getline(in, t.name);
  std::getline(in, t.directory);
  for (pid_t pid = 0; in >> pid;) {
    t.pids.push_back(pid);
  }
  return t;
}

std::unique_ptr<process> run_trace_test(const std::string & trace_path, bool hang)
{
  process_options o;
  o.env = {"CORE_ROAD_TRACE=" + trace_path};
  if (hang) {
    o.env.push_back("CORE_ROAD_HANG=1");
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return std::make_unique<process>("", std::vector<std::string>{self}, o);
}

TEST_F(Road, AFailedTestLeavesNothingBehind)
{
  const std::string trace_path = ::testing::TempDir() + "road_trace_" + std::to_string(getpid());
  const auto devices = root_devices();
  const auto child = run_trace_test(trace_path, false);
  EXPECT_EQ(child->finish(seconds(60)), 1) << child->out() << child->err();
  const trace t = read_trace(trace_path);
  std::remove(trace_path.c_str());
  ASSERT_FALSE(t.name.empty()) << child->out();
  ASSERT_EQ(t.pids.size(), 3u) << "the echo, the hub and the filter";
  EXPECT_TRUE(network::namespaces_named(t.name).empty());
  EXPECT_FALSE(std::filesystem::exists(t.directory));
  for (const pid_t pid : t.pids) {
    EXPECT_FALSE(alive(pid)) << pid;
  }
  EXPECT_EQ(root_devices(), devices);
}

// Killed (as a test runner kills a test that overran): its processes die with it, and the next
// network removes the namespaces it left.
TEST_F(Road, AKilledTestsProcessesDieAndItsNamespacesAreSwept)
{
  const std::string trace_path = ::testing::TempDir() + "road_trace_" + std::to_string(getpid());
  std::remove(trace_path.c_str());
  const auto devices = root_devices();
  // Orphans come to this process, so that it can see them die and reap them.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto child = run_trace_test(trace_path, true);
  const auto until = std::chrono::steady_clock::now() + seconds(30);
  while (read_trace(trace_path).pids.size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const trace t = read_trace(trace_path);
  std::remove(trace_path.c_str());
  child->signal(SIGKILL);
  child->finish(seconds(10));
  ASSERT_EQ(t.pids.size(), 3u) << child->out() << child->err();
  for (const pid_t pid : t.pids) {
    int status = 0;
    pid_t reaped = 0;
    const auto reap_until = std::chrono::steady_clock::now() + seconds(10);
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < reap_until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reaped, pid) << "process " << pid << " outlived the test that started it";
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(network::namespaces_named(t.name).size(), 3u);
  // Namespaces of other killed runs may go too.
  EXPECT_GE(network::sweep(), 3u);
  EXPECT_TRUE(network::namespaces_named(t.name).empty());
  EXPECT_FALSE(std::filesystem::exists(t.directory));
  EXPECT_EQ(root_devices(), devices);
}

}  // namespace

int main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (const char * trace = std::getenv("CORE_ROAD_TRACE")) {
    ::testing::GTEST_FLAG(filter) = "Trace.LeavesATraceAndFails";
    ::testing::RegisterTest(
      "Trace", "LeavesATraceAndFails", nullptr, nullptr, __FILE__, __LINE__,
      [trace]() -> ::testing::Test * { return new LeavesATrace(trace); });
  }
  return RUN_ALL_TESTS();
}
