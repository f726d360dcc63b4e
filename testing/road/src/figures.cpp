#include "core_road/figures.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace core_road
{

namespace
{

// Exactly representable in float32 and in the shortest YAML form, so a read-back compares equal.
float value_of(uint64_t n, size_t i) { return static_cast<float>((n + i) % 1024); }
// The same in every report, so that a publisher fills a long sequence once.
float float_of(size_t k) { return static_cast<float>((k * 7) % 2048) * 0.25f; }
constexpr size_t value_count = 8;  // values is float32[8]

}  // namespace

figures figures_of(size_t sent, const std::vector<arrival> & arrivals)
{
  figures f;
  f.sent = sent;
  std::set<uint64_t> seen;
  uint64_t highest = 0;
  std::vector<double> latencies;
  for (const auto & a : arrivals) {
    if (a.number == 0 || a.number > sent || !a.intact) {
      ++f.corrupt;
      continue;
    }
    if (!seen.insert(a.number).second) {
      ++f.duplicates;
      continue;
    }
    if (a.number < highest) {
      ++f.out_of_order;
    }
    highest = std::max(highest, a.number);
    latencies.push_back(static_cast<double>(a.arrived_ns - a.sent_ns) * 1e-6);
  }
  f.arrived = seen.size();
  f.lost = sent - f.arrived;
  f.p50_ms = percentile(latencies, 0.50);
  f.p99_ms = percentile(latencies, 0.99);
  return f;
}

std::optional<double> percentile(std::vector<double> values, double q)
{
  if (values.empty()) {
    return std::nullopt;
  }
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

std::string numbered_values(uint64_t n, int64_t sent_ns)
{
  std::string text = "{robot_state_name: 'report " + std::to_string(n) + " sent " +
                     std::to_string(sent_ns) + "', values: [";
  char number[32];
  for (size_t i = 0; i < value_count; ++i) {
    std::snprintf(number, sizeof(number), "%s%g", i == 0 ? "" : ", ", value_of(n, i));
    text += number;
  }
  return text + "]}";
}

std::string numbered_floats(size_t floats)
{
  std::string text = "{dof_pos: [";
  char number[32];
  for (size_t k = 0; k < floats; ++k) {
    std::snprintf(number, sizeof(number), "%s%g", k == 0 ? "" : ", ", float_of(k));
    text += number;
  }
  return text + "]}";
}

arrival numbered_arrival(const std::string & report, int64_t arrived_ns)
{
  arrival a;
  a.arrived_ns = arrived_ns;
  // Read line by line, as echo writes a message: "name: value", or "name:" and then one "- item"
  // line per element. A parser of YAML would spend more than a second on a million floats.
  std::string name;
  std::vector<float> values;
  std::vector<float> floats;
  std::vector<float> * items = nullptr;
  bool well_formed = true;
  size_t begin = 0;
  while (begin < report.size()) {
    size_t end = report.find('\n', begin);
    if (end == std::string::npos) {
      end = report.size();
    }
    const char * line = report.c_str() + begin;
    const size_t length = end - begin;
    begin = end + 1;
    if (length >= 2 && line[0] == '-' && line[1] == ' ') {
      if (items != nullptr) {
        char * stop = nullptr;
        items->push_back(std::strtof(line + 2, &stop));
        well_formed = well_formed && stop == line + length;
      }
      continue;
    }
    items = nullptr;
    const std::string text(line, length);
    if (text.rfind("robot_state_name: ", 0) == 0) {
      name = text.substr(18);
    } else if (text == "values:") {
      items = &values;
    } else if (text == "dof_pos:") {
      items = &floats;
    }
  }
  uint64_t n = 0;
  int64_t sent = 0;
  if (std::sscanf(name.c_str(), "report %" SCNu64 " sent %" SCNd64, &n, &sent) != 2) {
    return a;
  }
  a.number = n;
  a.sent_ns = sent;
  bool intact = well_formed && values.size() == value_count;
  for (size_t i = 0; intact && i < value_count; ++i) {
    intact = values[i] == value_of(n, i);
  }
  for (size_t k = 0; intact && k < floats.size(); ++k) {
    intact = floats[k] == float_of(k);
  }
  a.intact = intact;
  return a;
}

std::vector<document> documents_of(const process & echo)
{
  const std::string out = echo.out();
  const std::string separator = "---\n";
  std::vector<document> docs;
  size_t start = 0;
  for (size_t at = out.find(separator); at != std::string::npos; at = out.find(separator, at + 1)) {
    if (at != 0 && out[at - 1] != '\n') {
      continue;
    }
    docs.push_back({out.substr(start, at - start), echo.out_time_at(at + separator.size() - 1)});
    start = at + separator.size();
  }
  return docs;
}

std::vector<arrival> arrivals_in_echo(const process & echo)
{
  std::vector<arrival> arrivals;
  for (const auto & d : documents_of(echo)) {
    arrivals.push_back(numbered_arrival(d.text, d.read_ns));
  }
  return arrivals;
}

}  // namespace core_road
