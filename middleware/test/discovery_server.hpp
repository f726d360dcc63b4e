// Debian's fast-discovery-server (fastdds-tools) on 127.0.0.1 for a test: started on a port of
// the test process's own, ended by its PID. Tests skip when the program is missing.
#ifndef DISCOVERY_SERVER_HPP_
#define DISCOVERY_SERVER_HPP_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{

constexpr const char * discovery_server_program = "/usr/bin/fast-discovery-server";

inline bool discovery_server_installed() { return access(discovery_server_program, X_OK) == 0; }

// In a test: skips it, saying why, on a machine without the server.
#define SKIP_WITHOUT_SERVER()                                                        \
  if (!discovery_server_installed()) {                                               \
    GTEST_SKIP() << discovery_server_program                                         \
                 << " is missing: ./run setup installs it (Debian's fastdds-tools)"; \
  }

// A port that this test process's runs use and others on the machine are unlikely to.
inline uint16_t own_server_port(uint16_t offset)
{
  return static_cast<uint16_t>(20000 + (static_cast<uint32_t>(getpid()) * 7 + offset) % 20000);
}

class discovery_server
{
public:
  explicit discovery_server(uint16_t port)
  : port_(port),
    log_(::testing::TempDir() + "server_" + std::to_string(getpid()) + "_" + std::to_string(port))
  {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      const std::string p = std::to_string(port);
      execl(
        discovery_server_program, discovery_server_program, "-i", "0", "-l", "127.0.0.1", "-p",
        p.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~discovery_server()
  {
    kill(pid_, SIGINT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::remove(log_.c_str());
  }
  discovery_server(const discovery_server &) = delete;
  discovery_server & operator=(const discovery_server &) = delete;

  // Waits (bounded) until the server says it runs.
  bool running() const
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(log_);
      std::ostringstream text;
      text << in.rdbuf();
      if (text.str().find("Server is running") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // As ROS_DISCOVERY_SERVER names it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
  uint16_t port_;
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace

#endif  // DISCOVERY_SERVER_HPP_
