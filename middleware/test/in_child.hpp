// A test body run in a child process, for what Fast DDS keeps for the rest of a process: the
// profiles it loaded and its default participant profile. The parent makes no participant, so
// forking it is safe.
#ifndef IN_CHILD_HPP_
#define IN_CHILD_HPP_

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

namespace
{

// What the body wrote, or "error: ..." for what it threw; the child is killed past the bound.
inline std::string in_child(
  const std::function<void(std::ostream &)> & body,
  std::chrono::seconds bound = std::chrono::seconds(60))
{
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return "error: no pipe";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    std::ostringstream out;
    try {
      body(out);
    } catch (const std::exception & e) {
      out << "error: " << e.what();
    }
    const std::string text = out.str();
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(pipe_ends[1], text.data() + done, text.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    close(pipe_ends[1]);
    // Leaves without the exit handlers the parent's copy of the test framework would run.
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string text;
  const auto until = std::chrono::steady_clock::now() + bound;
  bool timed_out = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd readable{pipe_ends[0], POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(pipe_ends[0], buffer, sizeof(buffer));
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_ends[0]);
  if (timed_out) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return timed_out ? "error: the child did not finish in time; it wrote: " + text : text;
}

}  // namespace

#endif  // IN_CHILD_HPP_
