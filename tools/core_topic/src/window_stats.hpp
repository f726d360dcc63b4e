// Rate and bandwidth of a topic over a window of its latest samples, in the lines that
// `ros2 topic hz` and `ros2 topic bw` print.
#ifndef CORE_TOPIC__WINDOW_STATS_HPP_
#define CORE_TOPIC__WINDOW_STATS_HPP_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace core_topic
{

class rate_window
{
public:
  explicit rate_window(size_t size) : size_(size) {}
  void add(int64_t arrival_ns);
  size_t messages() const { return intervals_.empty() ? 0 : intervals_.size() + 1; }
  // "average rate: 20.001\n\tmin: 0.049s max: 0.051s std dev: 0.00052s window: 21\n", or empty
  // before two messages.
  std::string report() const;

private:
  size_t size_;
  int64_t last_ns_ = -1;
  std::deque<double> intervals_;  // seconds
};

class bandwidth_window
{
public:
  explicit bandwidth_window(size_t size) : size_(size) {}
  void add(int64_t arrival_ns, size_t bytes);
  // "8.00 MB/s from 10 messages\n\tMessage size mean: 4.00 MB min: 4.00 MB max: 4.00 MB\n" over the
  // window up to now_ns, or empty before the first message.
  std::string report(int64_t now_ns) const;

private:
  size_t size_;
  std::deque<std::pair<int64_t, size_t>> samples_;
};

}  // namespace core_topic

#endif  // CORE_TOPIC__WINDOW_STATS_HPP_
