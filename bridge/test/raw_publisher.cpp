// Publishes the same bytes under any DDS type name, as a program of a package that this
// workspace does not know would: raw_publisher TOPIC DDS_TYPE HEX RATE COUNT, on the domain of
// ROS_DOMAIN_ID, loopback only. Ends after COUNT samples or on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"

namespace
{

std::atomic<bool> stop{false};

void request_stop(int) { stop = true; }

}  // namespace

int main(int argc, char ** argv)
{
  if (argc != 6) {
    std::fprintf(stderr, "usage: raw_publisher TOPIC DDS_TYPE HEX RATE COUNT\n");
    return 2;
  }
  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  const std::string hex = argv[3];
  core_middleware::serialized_sample sample;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    sample.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  const double rate = std::atof(argv[4]);
  const long count = std::atol(argv[5]);
  core_middleware::participant_options options;
  options.domain_id = core_middleware::domain_from_environment().value_or(0);
  options.name = "raw_publisher";
  core_middleware::Participant participant(options);
  core_middleware::Publication publication(
    participant, new core_middleware::SerializedDataType(argv[2]),
    core_middleware::dds_topic_name(argv[1]), core_middleware::ros_default_qos);
  for (long i = 0; i < count && !stop; ++i) {
    publication.publish(&sample);
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / rate));
  }
  return 0;
}
