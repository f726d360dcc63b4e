// Captures what the process writes to standard error, at the file-descriptor level.
#ifndef CDR_TEST_SUPPORT__STDERR_CAPTURE_HPP_
#define CDR_TEST_SUPPORT__STDERR_CAPTURE_HPP_

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace cdr_test
{

class stderr_capture
{
public:
  stderr_capture()
  {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
      throw std::runtime_error("cannot redirect standard error");
    }
  }

  stderr_capture(const stderr_capture &) = delete;
  stderr_capture & operator=(const stderr_capture &) = delete;

  ~stderr_capture()
  {
    restore();
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }

  // Everything written since construction; standard error is restored.
  std::string text()
  {
    restore();
    std::string out;
    std::rewind(file_);
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file_)) > 0) {
      out.append(chunk, n);
    }
    return out;
  }

private:
  void restore()
  {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
  }

  std::FILE * file_ = nullptr;
  int saved_ = -1;
};

}  // namespace cdr_test

#endif  // CDR_TEST_SUPPORT__STDERR_CAPTURE_HPP_
