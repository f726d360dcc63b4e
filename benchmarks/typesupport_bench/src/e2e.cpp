// End to end over loopback through Fast DDS: latency from publish to take, one message in
// flight, and the messages per second that a reader takes while a writer publishes as fast as
// it can. Prints a Markdown table; with a path, writes the same figures as CSV there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "subjects.hpp"

namespace
{

namespace mw = core_middleware;
using core_types::side;
using std::chrono::steady_clock;

struct figures
{
  std::string subject;
  std::string side_name;
  size_t bytes;
  double p50_us;
  double p99_us;
  double per_second;
};

double percentile(std::vector<double> v, double p)
{
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

figures measure(const std::string & subject, size_t height_map, side s, size_t round_trips)
{
  const auto cpp = core_types::on_side(*core_types::find_served_type("RobotReport"), side::cpp);
  const auto sided = core_types::on_side(*core_types::find_served_type("RobotReport"), s);
  // The message of the measured side, read from the C++ message's bytes.
  std::vector<char> bytes =
    subjects::bytes_of(subjects::robot_report(height_map), *cpp->middleware.callbacks);
  mw::message sent(sided->middleware.storage);
  {
    eprosima::fastcdr::FastBuffer buffer(bytes.data(), bytes.size());
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS);
    sided->middleware.callbacks->cdr_deserialize(cdr, sent.get());
  }

  mw::participant_options options;
  options.domain_id = mw::domain_from_environment().value_or(0);
  options.name = "bench writer";
  mw::Participant writer_side(options);
  options.name = "bench reader";
  mw::Participant reader_side(options);
  const std::string topic = "rt/bench_" + subject + "_" + (s == side::c ? "c" : "cpp");
  mw::Publication pub(
    writer_side, new mw::CallbacksDataType(sided->middleware), topic, mw::ros_default_qos);
  mw::Subscription sub(
    reader_side, new mw::CallbacksDataType(sided->middleware), topic, mw::ros_default_qos);
  pub.wait_for_subscriptions(1, steady_clock::now() + std::chrono::seconds(20), nullptr);
  while (sub.matched_publications() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mw::message received(sided->middleware.storage);

  std::vector<double> latencies;
  for (size_t i = 0; i < round_trips + round_trips / 10; ++i) {
    const auto start = steady_clock::now();
    pub.publish(sent.get());
    if (!sub.take(received.get(), start + std::chrono::seconds(10), nullptr)) {
      continue;
    }
    if (i >= round_trips / 10) {  // the first tenth warms up
      latencies.push_back(
        std::chrono::duration<double, std::micro>(steady_clock::now() - start).count());
    }
  }

  // Throughput: the reader takes in a thread of its own while the writer publishes.
  std::atomic<bool> done{false};
  std::atomic<size_t> taken{0};
  std::thread reader([&]() {
    mw::message m(sided->middleware.storage);
    while (!done) {
      if (sub.take(m.get(), steady_clock::now() + std::chrono::milliseconds(100), nullptr)) {
        ++taken;
      }
    }
  });
  const auto window = std::chrono::seconds(2);
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < window) {
    pub.publish(sent.get());
  }
  pub.wait_for_acknowledgments(std::chrono::milliseconds(5000));
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  done = true;
  reader.join();

  return {
    subject,
    s == side::c ? "c" : "cpp",
    bytes.size() + mw::encapsulation_size,
    percentile(latencies, 0.5),
    percentile(latencies, 0.99),
    static_cast<double>(taken) / seconds};
}

}  // namespace

int main(int argc, char ** argv)
{
  std::vector<figures> all;
  for (const side s : {side::cpp, side::c}) {
    all.push_back(measure("RobotReport_12_joints", 0, s, 2000));
    all.push_back(measure("RobotReport_height_map_1000000", 1000000, s, 100));
  }
  std::printf(
    "| message | sample bytes | side | latency p50 (us) | latency p99 (us) | messages/s |\n"
    "|---|---:|---|---:|---:|---:|\n");
  for (const auto & f : all) {
    std::printf(
      "| %s | %zu | %s | %.1f | %.1f | %.0f |\n", f.subject.c_str(), f.bytes, f.side_name.c_str(),
      f.p50_us, f.p99_us, f.per_second);
  }
  if (argc > 1) {
    std::ofstream out(argv[1]);
    out << "message,sample_bytes,side,latency_p50_us,latency_p99_us,messages_per_second\n";
    for (const auto & f : all) {
      out << f.subject << "," << f.bytes << "," << f.side_name << "," << f.p50_us << "," << f.p99_us
          << "," << f.per_second << "\n";
    }
  }
  return 0;
}
