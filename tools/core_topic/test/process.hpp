// core_topic processes started by a test, with their output in files.
#ifndef PROCESS_HPP_
#define PROCESS_HPP_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace
{

using std::chrono::steady_clock;

inline std::string temp_path(const std::string & name)
{
  return ::testing::TempDir() + "core_topic_" + std::to_string(getpid()) + "_" + name;
}

inline std::string read_all(const std::string & path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct result
{
  int status = -1;
  std::string out;
  std::string err;
};

// A core_topic process with its output in files, in the test's domain unless told otherwise.
class process
{
public:
  explicit process(const std::vector<std::string> & args, const char * domain = nullptr)
  {
    static int next = 0;
    const std::string tag = std::to_string(next++);
    out_ = temp_path("out" + tag);
    err_ = temp_path("err" + tag);
    const std::string own_domain = std::to_string(loopback::test_domain());
    pid_ = fork();
    if (pid_ == 0) {
      setenv("ROS_DOMAIN_ID", domain != nullptr ? domain : own_domain.c_str(), 1);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      std::vector<char *> argv{const_cast<char *>(CORE_TOPIC_BINARY)};
      for (const auto & a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      execv(CORE_TOPIC_BINARY, argv.data());
      _exit(127);
    }
  }

  // Waits for the exit, killing the process after the limit.
  result finish(std::chrono::seconds limit = std::chrono::seconds(60))
  {
    result r;
    const auto until = steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "core_topic did not exit in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = read_all(out_);
    r.err = read_all(err_);
    std::remove(out_.c_str());
    std::remove(err_.c_str());
    return r;
  }

  void signal(int number) { kill(pid_, number); }
  std::string err_so_far() const { return read_all(err_); }
  std::string out_so_far() const { return read_all(out_); }

  // Waits until standard output holds `count` times the text, or the limit passes.
  bool wait_for_output(
    const std::string & text, size_t count,
    std::chrono::seconds limit = std::chrono::seconds(60)) const
  {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
      const std::string out = out_so_far();
      size_t seen = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        ++seen;
      }
      if (seen >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

private:
  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
};

inline result run(const std::vector<std::string> & args) { return process(args).finish(); }

// Runs a command until its output is what is expected or the limit passes: a new participant
// needs a moment to discover the others and hear their announcements.
inline result run_until(
  const std::vector<std::string> & args, const std::function<bool(const result &)> & done)
{
  result r;
  const auto until = std::chrono::steady_clock::now() + loopback::wait_limit;
  do {
    r = run(args);
  } while (!done(r) && std::chrono::steady_clock::now() < until);
  return r;
}

}  // namespace

#endif  // PROCESS_HPP_
