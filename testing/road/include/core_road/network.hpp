// Hosts in network namespaces of their own, joined by a bridge in another, with faults on their
// links: a robot on Wi-Fi and the machines that talk to it, made on one machine and removed again.
#ifndef CORE_ROAD__NETWORK_HPP_
#define CORE_ROAD__NETWORK_HPP_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace core_road
{

using std::chrono::steady_clock;

// This machine cannot make network namespaces (not root, no support); what() says why.
class unavailable : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Nanoseconds since the epoch on the wall clock: what samples are stamped with, and the same
// clock in every namespace of the machine, so a sender's stamp and a reader's can be compared.
int64_t wall_ns();

struct process_options
{
  std::vector<std::string> env;  // "NAME=value", over this process's environment
  // Standard input from a pipe that stays open while the process object lives (programs that
  // exit at the end of their input then end with the process that started them).
  bool hold_stdin = false;
};

// A program started in a network namespace, with standard output and error collected by a thread,
// each piece of output stamped with the wall-clock time it was read. It is killed when this object
// goes, and by the kernel when the thread that started it ends.
class process
{
public:
  // netns: a name under /run/netns, or empty for this process's own network. Throws
  // std::runtime_error when it cannot be started.
  process(
    const std::string & netns, const std::vector<std::string> & argv,
    const process_options & options = {});
  ~process();
  process(const process &) = delete;
  process & operator=(const process &) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit until the limit passes, then kills it; the exit status, or minus the
  // signal that ended it.
  int finish(steady_clock::duration limit);
  bool timed_out() const { return timed_out_; }
  void signal(int number);
  // Writes to its standard input (with hold_stdin); false when it cannot.
  bool write_stdin(const std::string & text);
  // Ends it: SIGTERM, then SIGKILL when it has not exited after `grace`.
  void stop(steady_clock::duration grace = std::chrono::seconds(3));

  std::string out() const;
  std::string err() const;
  // When standard output had grown past `offset` bytes; 0 when it has not.
  int64_t out_time_at(size_t offset) const;
  // Waits until standard output (or error) holds `text` at least `count` times.
  bool wait_for_out(const std::string & text, size_t count, steady_clock::duration limit) const;
  bool wait_for_err(const std::string & text, size_t count, steady_clock::duration limit) const;

private:
  void collect(int out_fd, int err_fd);
  bool wait_for(
    bool out, const std::string & text, size_t count, steady_clock::duration limit) const;

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  bool timed_out_ = false;
  int stdin_ = -1;
  int wake_[2] = {-1, -1};  // ends the reader when what the process started still holds its output
  mutable std::mutex mutex_;
  std::condition_variable drained_;
  bool eof_ = false;
  std::string out_;
  std::string err_;
  std::vector<std::pair<size_t, int64_t>> out_marks_;  // output size after each read, and when
  std::thread reader_;
};

struct command_result
{
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end in a network namespace (empty: this one), killed after the limit.
command_result run_command(
  const std::string & netns, const std::vector<std::string> & argv,
  std::chrono::seconds limit = std::chrono::seconds(20));

// Hosts 0..n-1, each a namespace with `lo` up and eth0 at 198.18.0.(n+1)/24 (the benchmarking
// range, routed nowhere), a route for multicast over eth0 and static neighbour entries for the
// others; their links' other ends on one bridge in a switch namespace. Everything it makes is
// named after this process's id, and removed when it goes.
class network
{
public:
  // Throws unavailable when namespaces cannot be made, std::runtime_error when a later step
  // fails (after removing what it made).
  explicit network(size_t hosts);
  ~network();
  network(const network &) = delete;
  network & operator=(const network &) = delete;

  size_t hosts() const { return hosts_.size(); }
  const std::string & netns(size_t host) const { return hosts_.at(host); }
  std::string address(size_t host) const;
  // The common start of its namespaces' names, "road<pid>n<k>".
  const std::string & name() const { return name_; }
  // Its working folder: VDE sockets, logs, nft rules; the tests may put files there.
  const std::string & directory() const { return directory_; }

  // Drops each Ethernet frame on the host's link with this probability in percent, both ways,
  // at the frame's own chance; 0 takes the loss away.
  void set_loss(size_t host, unsigned percent);
  // How the loss is applied: on the host's eth0 egress and ingress or, on a kernel without
  // netdev egress, on the ingress of both ends of the link.
  const std::string & loss_method() const { return loss_method_; }
  // Holds each frame on the host's link for ms, give or take up to jitter_ms (uniform), both
  // ways, frames kept in order: the link goes through a VDE hub and wirefilter.
  void set_delay(size_t host, unsigned ms, unsigned jitter_ms = 0);

  // Starts a program in the host's namespace; it lives until it exits or this network goes.
  process & start(size_t host, const std::vector<std::string> & argv, process_options options = {});
  // Of every process it started, the VDE ones too.
  std::vector<pid_t> pids() const;

  // Removes the namespaces and folders of networks whose process is gone without removing them
  // (killed); the number of namespaces removed.
  static size_t sweep();
  // The namespaces whose names start with `prefix`.
  static std::vector<std::string> namespaces_named(const std::string & prefix);

private:
  struct delay_path
  {
    std::unique_ptr<process> hub;
    std::unique_ptr<process> filter;
  };

  void build(size_t hosts);
  void teardown() noexcept;
  // Runs a command that must succeed; throws with its error output.
  void must(const std::string & netns, const std::vector<std::string> & argv);

  std::string name_;
  std::string switch_;
  std::string directory_;
  std::vector<std::string> hosts_;
  std::vector<std::string> made_;  // namespaces, in the order made
  std::string loss_method_;
  std::map<size_t, delay_path> delays_;
  std::deque<std::unique_ptr<process>> started_;
};

}  // namespace core_road

#endif  // CORE_ROAD__NETWORK_HPP_
