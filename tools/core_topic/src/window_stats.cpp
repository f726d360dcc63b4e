#include "window_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace core_topic
{

void rate_window::add(int64_t arrival_ns)
{
  if (last_ns_ >= 0) {
    intervals_.push_back(static_cast<double>(arrival_ns - last_ns_) * 1e-9);
    if (intervals_.size() > size_) {
      intervals_.pop_front();
    }
  }
  last_ns_ = arrival_ns;
}

std::string rate_window::report() const
{
  if (intervals_.empty()) {
    return "";
  }
  double sum = 0;
  for (double d : intervals_) {
    sum += d;
  }
  const double mean = sum / static_cast<double>(intervals_.size());
  double squares = 0;
  for (double d : intervals_) {
    squares += (d - mean) * (d - mean);
  }
  const double std_dev = std::sqrt(squares / static_cast<double>(intervals_.size()));
  const auto [low, high] = std::minmax_element(intervals_.begin(), intervals_.end());
  char text[256];
  std::snprintf(
    text, sizeof(text), "average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu\n",
    mean > 0 ? 1.0 / mean : 0.0, *low, *high, std_dev, intervals_.size() + 1);
  return text;
}

void bandwidth_window::add(int64_t arrival_ns, size_t bytes)
{
  samples_.emplace_back(arrival_ns, bytes);
  if (samples_.size() > size_) {
    samples_.pop_front();
  }
}

std::string bandwidth_window::report(int64_t now_ns) const
{
  if (samples_.empty()) {
    return "";
  }
  double total = 0;
  size_t low = samples_.front().second;
  size_t high = low;
  for (const auto & sample : samples_) {
    total += static_cast<double>(sample.second);
    low = std::min(low, sample.second);
    high = std::max(high, sample.second);
  }
  const double span = static_cast<double>(now_ns - samples_.front().first) * 1e-9;
  const double per_second = span > 0 ? total / span : 0.0;
  const double mean = total / static_cast<double>(samples_.size());
  // One unit for the line, chosen by the bandwidth.
  const char * unit = "B";
  double scale = 1;
  if (per_second >= 1e6) {
    unit = "MB";
    scale = 1e6;
  } else if (per_second >= 1e3) {
    unit = "KB";
    scale = 1e3;
  }
  char text[256];
  std::snprintf(
    text, sizeof(text),
    "%.2f %s/s from %zu messages\n\tMessage size mean: %.2f %s min: %.2f %s max: %.2f %s\n",
    per_second / scale, unit, samples_.size(), mean / scale, unit, static_cast<double>(low) / scale,
    unit, static_cast<double>(high) / scale, unit);
  return text;
}

}  // namespace core_topic
