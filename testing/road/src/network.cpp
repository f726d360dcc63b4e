#include "core_road/network.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char ** environ;

namespace core_road
{

namespace
{

constexpr auto poll_step = std::chrono::milliseconds(5);
// How long the output of a process that has exited may take to be read to its end.
constexpr auto drain_limit = std::chrono::seconds(5);
constexpr auto vde_start_limit = std::chrono::seconds(5);
const char * const netns_folder = "/run/netns";
// What this package names its namespaces ("road<pid>n<k>-sw") and its folders ("road<pid>n<k>").
const std::regex network_name("road([0-9]+)n[0-9]+(-.*)?");

std::string error_text() { return std::strerror(errno); }

void close_fd(int & fd)
{
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool pid_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::string> entries_of(const char * folder)
{
  std::vector<std::string> names;
  DIR * dir = ::opendir(folder);
  if (dir == nullptr) {
    return names;
  }
  while (const dirent * entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

// The id of the process that made a namespace or folder of this name; 0 when it is not ours.
pid_t maker_of(const std::string & name)
{
  std::smatch m;
  if (!std::regex_match(name, m, network_name)) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(m[1].str()));
}

std::string joined(const std::vector<std::string> & argv)
{
  std::string text;
  for (const auto & a : argv) {
    text += (text.empty() ? "" : " ") + a;
  }
  return text;
}

}  // namespace

int64_t wall_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
           std::chrono::system_clock::now().time_since_epoch())
    .count();
}

process::process(
  const std::string & netns, const std::vector<std::string> & argv, const process_options & options)
{
  if (argv.empty()) {
    throw std::invalid_argument("no program to start");
  }
  int ns_fd = -1;
  if (!netns.empty()) {
    const std::string path = std::string(netns_folder) + "/" + netns;
    ns_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) {
      throw std::runtime_error("cannot open " + path + ": " + error_text());
    }
  }
  // Everything the child needs is made before fork: after it, only system calls.
  std::vector<std::string> env_text;
  for (char ** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto & o : options.env) {
      overridden = overridden || o.substr(0, o.find('=')) == key;
    }
    if (!overridden) {
      env_text.push_back(entry);
    }
  }
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char *> args;
  for (const auto & a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char *> envs;
  for (const auto & e : env_text) {
    envs.push_back(const_cast<char *>(e.c_str()));
  }
  envs.push_back(nullptr);
  std::vector<std::string> fallback_text;
  if (argv[0].find('/') == std::string::npos) {
    fallback_text = {"/usr/sbin/" + argv[0], "/sbin/" + argv[0]};
  }
  std::vector<char *> fallbacks;
  for (auto & f : fallback_text) {
    fallbacks.push_back(f.data());
  }

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
  bool piped = ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
  if (piped && options.hold_stdin) {
    piped = ::pipe2(in, O_CLOEXEC) == 0;
  } else if (piped) {
    in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    piped = in[0] >= 0;
  }
  const pid_t parent = ::getpid();
  pid_ = piped ? ::fork() : -1;
  if (pid_ == 0) {
    // Dies with the thread that started it, so that a test killed by its runner leaves no
    // process behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(126);
    }
    if (ns_fd >= 0 && ::setns(ns_fd, CLONE_NEWNET) != 0) {
      ::_exit(125);
    }
    // Its own process group: a Ctrl-C meant for the one that started it does not reach it.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) {
      ::signal(s, SIG_DFL);
    }
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execvpe(args[0], args.data(), envs.data());
    // A PATH without the administrators' folders (a user's, under sudo) still finds ip and nft.
    for (char * path : fallbacks) {
      args[0] = path;
      ::execve(path, args.data(), envs.data());
    }
    ::_exit(127);
  }
  const int started_errno = errno;
  close_fd(ns_fd);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (pid_ < 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(started_errno));
  }
  stdin_ = in[1];
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
  }
  reader_ = std::thread(&process::collect, this, out[0], err[0]);
}

process::~process()
{
  stop();
  // The process is gone; its output ends unless something it started still holds it.
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait_for(lock, drain_limit, [this]() { return eof_; });
  lock.unlock();
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
  }
  reader_.join();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

void process::collect(int out_fd, int err_fd)
{
  char buffer[65536];
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[2].revents != 0) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) {
          continue;
        }
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      const int64_t now = wall_ns();
      std::lock_guard<std::mutex> lock(mutex_);
      if (i == 0) {
        out_.append(buffer, static_cast<size_t>(n));
        out_marks_.emplace_back(out_.size(), now);
      } else {
        err_.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) {
      ::close(fds[i].fd);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  eof_ = true;
  drained_.notify_all();
}

bool process::running()
{
  if (exited_) {
    return false;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  return !exited_;
}

int process::finish(steady_clock::duration limit)
{
  const auto until = steady_clock::now() + limit;
  while (running()) {
    if (steady_clock::now() >= until) {
      timed_out_ = true;
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = -SIGKILL;
      break;
    }
    std::this_thread::sleep_for(poll_step);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait_for(lock, drain_limit, [this]() { return eof_; });
  return status_;
}

void process::signal(int number)
{
  if (!exited_) {
    ::kill(pid_, number);
  }
}

bool process::write_stdin(const std::string & text)
{
  size_t done = 0;
  while (stdin_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return stdin_ >= 0;
}

void process::stop(steady_clock::duration grace)
{
  close_fd(stdin_);
  if (!running()) {
    return;
  }
  ::kill(pid_, SIGTERM);
  const auto until = steady_clock::now() + grace;
  while (running() && steady_clock::now() < until) {
    std::this_thread::sleep_for(poll_step);
  }
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    status_ = -SIGKILL;
  }
}

std::string process::out() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string process::err() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

int64_t process::out_time_at(size_t offset) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto & [size, time] : out_marks_) {
    if (size > offset) {
      return time;
    }
  }
  return 0;
}

bool process::wait_for(
  bool out, const std::string & text, size_t count, steady_clock::duration limit) const
{
  const auto until = steady_clock::now() + limit;
  while (true) {
    size_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string & where = out ? out_ : err_;
      for (size_t at = where.find(text); at != std::string::npos && seen < count;
           at = where.find(text, at + 1)) {
        ++seen;
      }
    }
    if (seen >= count) {
      return true;
    }
    if (steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool process::wait_for_out(
  const std::string & text, size_t count, steady_clock::duration limit) const
{
  return wait_for(true, text, count, limit);
}

bool process::wait_for_err(
  const std::string & text, size_t count, steady_clock::duration limit) const
{
  return wait_for(false, text, count, limit);
}

command_result run_command(
  const std::string & netns, const std::vector<std::string> & argv, std::chrono::seconds limit)
{
  process p(netns, argv);
  command_result r;
  r.status = p.finish(limit);
  r.out = p.out();
  r.err = p.err();
  return r;
}

network::network(size_t hosts)
{
  if (hosts == 0 || hosts > 200) {
    throw std::invalid_argument("a network has 1 to 200 hosts");
  }
  if (::geteuid() != 0) {
    throw unavailable("making network namespaces needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN)");
  }
  static int next = 0;
  name_ = "road" + std::to_string(::getpid()) + "n" + std::to_string(next++);
  switch_ = name_ + "-sw";
  directory_ = "/tmp/" + name_;
  sweep();
  try {
    build(hosts);
  } catch (...) {
    teardown();
    throw;
  }
}

network::~network() { teardown(); }

std::string network::address(size_t host) const { return "198.18.0." + std::to_string(host + 1); }

void network::must(const std::string & netns, const std::vector<std::string> & argv)
{
  const command_result r = run_command(netns, argv);
  if (r.status == 127) {
    throw std::runtime_error(argv[0] + " not found (./run setup installs it)");
  }
  if (r.status != 0) {
    throw std::runtime_error(
      joined(argv) + (netns.empty() ? "" : " in " + netns) + " failed: " + r.err);
  }
}

void network::build(size_t hosts)
{
  std::filesystem::create_directories(directory_);
  const command_result first = run_command("", {"ip", "netns", "add", switch_});
  if (first.status == 127) {
    throw unavailable("ip (iproute2) not found; ./run setup installs it");
  }
  if (first.status != 0) {
    throw unavailable("ip netns add failed: " + first.err);
  }
  made_.push_back(switch_);
  must(switch_, {"ip", "link", "set", "lo", "up"});
  // Without snooping the bridge floods multicast, as a Wi-Fi access point does: discovery
  // needs no querier.
  must(switch_, {"ip", "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"});
  must(switch_, {"ip", "link", "set", "br0", "up"});
  const auto mac = [](size_t host) {
    char text[32];
    std::snprintf(
      text, sizeof(text), "02:72:64:00:%02zx:%02zx", (host + 1) / 256, (host + 1) % 256);
    return std::string(text);
  };
  for (size_t i = 0; i < hosts; ++i) {
    const std::string ns = name_ + "-h" + std::to_string(i + 1);
    const std::string veth = "h" + std::to_string(i + 1);
    must("", {"ip", "netns", "add", ns});
    made_.push_back(ns);
    hosts_.push_back(ns);
    must(ns, {"ip", "link", "set", "lo", "up"});
    must(
      switch_, {"ip", "link", "add", veth, "type", "veth", "peer", "name", "eth0", "address",
                mac(i), "netns", ns});
    must(switch_, {"ip", "link", "set", veth, "master", "br0", "up"});
    must(ns, {"ip", "addr", "add", address(i) + "/24", "dev", "eth0"});
    must(ns, {"ip", "link", "set", "eth0", "up"});
    must(ns, {"ip", "route", "add", "224.0.0.0/4", "dev", "eth0"});
  }
  // Address resolution that a lost frame cannot stall: the hosts know each other's addresses.
  for (size_t i = 0; i < hosts; ++i) {
    for (size_t j = 0; j < hosts; ++j) {
      if (i != j) {
        must(
          hosts_[i], {"ip", "neigh", "replace", address(j), "lladdr", mac(j), "dev", "eth0", "nud",
                      "permanent"});
      }
    }
  }
}

void network::set_loss(size_t host, unsigned percent)
{
  if (percent > 100) {
    throw std::invalid_argument("loss is a percentage");
  }
  const std::string ns = hosts_.at(host);
  const std::string veth = "h" + std::to_string(host + 1);
  // nftables' numgen draws per packet; on a netdev hook a packet is one Ethernet frame, so an IP
  // datagram in fragments is lost when any of its fragments is.
  const std::string drop =
    percent >= 100 ? "drop" : "numgen random mod 100 < " + std::to_string(percent) + " drop";
  const auto table = [&](const std::string & name, const std::vector<std::string> & chains) {
    std::string text = "table netdev " + name + "\ndelete table netdev " + name + "\n";
    if (percent == 0) {
      return text;
    }
    text += "table netdev " + name + " {\n";
    for (const auto & c : chains) {
      text += c + " priority 0; policy accept; " + drop + "; }\n";
    }
    return text + "}\n";
  };
  const auto load =
    [&](const std::string & netns, const std::string & file, const std::string & text) {
      {
        std::ofstream out(file);
        out << text;
      }
      return run_command(netns, {"nft", "-f", file});
    };
  const std::string host_file = directory_ + "/loss-" + veth + ".nft";
  const command_result both = load(
    ns, host_file,
    table(
      "road_loss", {"chain in { type filter hook ingress device \"eth0\"",
                    "chain out { type filter hook egress device \"eth0\""}));
  if (both.status == 127) {
    throw std::runtime_error("nft not found (./run setup installs nftables)");
  }
  if (both.status == 0) {
    loss_method_ = "egress and ingress of the host's eth0";
    return;
  }
  // Kernels before 5.16 have no netdev egress hook: drop what enters either end of the link.
  const command_result in_host = load(
    ns, host_file, table("road_loss", {"chain in { type filter hook ingress device \"eth0\""}));
  const command_result in_switch = load(
    switch_, directory_ + "/loss-" + veth + "-switch.nft",
    table("road_loss_" + veth, {"chain in { type filter hook ingress device \"" + veth + "\""}));
  if (in_host.status != 0 || in_switch.status != 0) {
    throw std::runtime_error(
      "cannot load the loss rules: " + both.err + in_host.err + in_switch.err);
  }
  loss_method_ = "ingress of both ends of the link (this kernel has no netdev egress hook)";
}

void network::set_delay(size_t host, unsigned ms, unsigned jitter_ms)
{
  const std::string n = std::to_string(host + 1);
  const std::string veth = "h" + n;
  const std::string tap_a = "a" + n;
  const std::string tap_b = "b" + n;
  const std::string socket = directory_ + "/vde-" + veth;
  hosts_.at(host);
  auto & path = delays_[host];
  if (!path.hub) {
    // The host's end moves to a bridge of its own with tap A; the hub on A hands frames to
    // wirefilter, which puts them out on tap B, on the main bridge.
    must(switch_, {"ip", "tuntap", "add", "dev", tap_a, "mode", "tap"});
    must(switch_, {"ip", "tuntap", "add", "dev", tap_b, "mode", "tap"});
    must(switch_, {"ip", "link", "add", "d" + n, "type", "bridge", "mcast_snooping", "0"});
    must(switch_, {"ip", "link", "set", veth, "nomaster"});
    must(switch_, {"ip", "link", "set", veth, "master", "d" + n});
    must(switch_, {"ip", "link", "set", tap_a, "master", "d" + n});
    must(switch_, {"ip", "link", "set", tap_b, "master", "br0"});
    for (const auto & device : {"d" + n, tap_a, tap_b}) {
      must(switch_, {"ip", "link", "set", device, "up"});
    }
    // In the foreground with its input held open: it ends at the end of that input, so it goes
    // with this process even when this process is killed.
    process_options held;
    held.hold_stdin = true;
    path.hub = std::make_unique<process>(
      switch_, std::vector<std::string>{"vde_switch", "--hub", "--tap", tap_a, "--sock", socket},
      held);
    const auto until = steady_clock::now() + vde_start_limit;
    while (!std::filesystem::exists(socket + "/ctl") && path.hub->running() &&
           steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(socket + "/ctl")) {
      throw std::runtime_error("vde_switch did not start: " + path.hub->err());
    }
  }
  if (path.filter) {
    path.filter->stop();
  }
  process_options held;
  held.hold_stdin = true;
  const std::string delay =
    std::to_string(ms) + (jitter_ms > 0 ? "+" + std::to_string(jitter_ms) : "");
  // Straight between the hub and the tap, never through dpipe, which damages frames.
  path.filter = std::make_unique<process>(
    switch_, std::vector<std::string>{"wirefilter", "-v", socket + ":tap://" + tap_b, "-d", delay},
    held);
  if (!path.filter->wait_for_err("starting", 1, vde_start_limit)) {
    throw std::runtime_error("wirefilter did not start: " + path.filter->err());
  }
}

process & network::start(
  size_t host, const std::vector<std::string> & argv, process_options options)
{
  started_.push_back(std::make_unique<process>(hosts_.at(host), argv, options));
  return *started_.back();
}

std::vector<pid_t> network::pids() const
{
  std::vector<pid_t> all;
  for (const auto & p : started_) {
    all.push_back(p->pid());
  }
  for (const auto & [host, path] : delays_) {
    for (const auto * p : {path.hub.get(), path.filter.get()}) {
      if (p != nullptr) {
        all.push_back(p->pid());
      }
    }
  }
  return all;
}

void network::teardown() noexcept
{
  try {
    while (!started_.empty()) {
      started_.pop_back();
    }
    for (auto & [host, path] : delays_) {
      path.filter.reset();
      path.hub.reset();
      const std::string n = std::to_string(host + 1);
      for (const auto & tap : {"a" + n, "b" + n}) {
        run_command(switch_, {"ip", "tuntap", "del", "dev", tap, "mode", "tap"});
      }
    }
    delays_.clear();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      run_command("", {"ip", "netns", "delete", *it});
    }
    made_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  } catch (const std::exception & e) {
    std::fprintf(stderr, "core_road: removing %s: %s\n", name_.c_str(), e.what());
  }
}

size_t network::sweep()
{
  size_t removed = 0;
  for (const auto & name : entries_of(netns_folder)) {
    const pid_t maker = maker_of(name);
    if (maker > 0 && maker != ::getpid() && pid_is_gone(maker)) {
      if (run_command("", {"ip", "netns", "delete", name}).status == 0) {
        ++removed;
      }
    }
  }
  for (const auto & name : entries_of("/tmp")) {
    const pid_t maker = maker_of(name);
    if (maker > 0 && maker != ::getpid() && pid_is_gone(maker)) {
      std::error_code ignored;
      std::filesystem::remove_all("/tmp/" + name, ignored);
    }
  }
  return removed;
}

std::vector<std::string> network::namespaces_named(const std::string & prefix)
{
  std::vector<std::string> found;
  for (const auto & name : entries_of(netns_folder)) {
    if (name.rfind(prefix, 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

}  // namespace core_road
