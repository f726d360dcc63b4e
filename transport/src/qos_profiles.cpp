#include "core_transport/qos_profiles.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "core_middleware/endpoints.hpp"
#include "yaml-cpp/yaml.h"

namespace core_transport
{

namespace mw = core_middleware;

namespace
{

// Humble's enums.
constexpr int reliability_reliable = 1;
constexpr int reliability_best_effort = 2;
constexpr int durability_transient_local = 1;
constexpr int durability_volatile = 2;

const char * const profile_layout =
  "- history: 3\n"
  "  depth: 0\n"
  "  reliability: %d\n"
  "  durability: %d\n"
  "  deadline:\n"
  "    sec: 9223372036\n"
  "    nsec: 854775807\n"
  "  lifespan:\n"
  "    sec: 9223372036\n"
  "    nsec: 854775807\n"
  "  liveliness: 1\n"
  "  liveliness_lease_duration:\n"
  "    sec: 9223372036\n"
  "    nsec: 854775807\n"
  "  avoid_ros_namespace_conventions: false";

}  // namespace

std::string offered_qos_profiles(const std::vector<mw::endpoint_qos> & publishers)
{
  std::string text;
  for (const auto & p : publishers) {
    char profile[512];
    std::snprintf(
      profile, sizeof(profile), profile_layout,
      p.reliable ? reliability_reliable : reliability_best_effort,
      p.transient_local ? durability_transient_local : durability_volatile);
    text += (text.empty() ? "" : "\n") + std::string(profile);
  }
  return text;
}

std::vector<mw::endpoint_qos> read_offered_qos_profiles(const std::string & profiles)
{
  std::vector<mw::endpoint_qos> offered;
  try {
    const YAML::Node list = YAML::Load(profiles);
    if (!list.IsSequence()) {
      return {};
    }
    for (const auto & p : list) {
      mw::endpoint_qos qos = mw::ros_default_qos;
      qos.reliable = !(p["reliability"] && p["reliability"].as<int>() == reliability_best_effort);
      qos.transient_local =
        p["durability"] && p["durability"].as<int>() == durability_transient_local;
      offered.push_back(qos);
    }
  } catch (const YAML::Exception &) {
    return {};
  }
  return offered;
}

mw::endpoint_qos playback_qos(const std::vector<mw::endpoint_qos> & offered)
{
  mw::endpoint_qos qos = mw::ros_default_qos;
  if (offered.empty()) {
    return qos;
  }
  qos.reliable = false;
  qos.transient_local = true;
  for (const auto & p : offered) {
    qos.reliable = qos.reliable || p.reliable;
    qos.transient_local = qos.transient_local && p.transient_local;
  }
  return qos;
}

const std::vector<std::string> & preset_qos_profile_names()
{
  static const std::vector<std::string> names = {"sensor_data",      "system_default",
                                                 "services_default", "parameters",
                                                 "parameter_events", "action_status_default"};
  return names;
}

std::optional<core_middleware::endpoint_qos> preset_qos_profile(
  const std::string & name, bool writer)
{
  using core_middleware::endpoint_qos;
  if (name == "sensor_data") {
    return endpoint_qos{false, false, 5};
  }
  if (name == "system_default") {
    // Fast DDS's own defaults: writers reliable and transient local, readers best effort and
    // volatile, both keep last 1.
    return writer ? endpoint_qos{true, true, 1} : endpoint_qos{false, false, 1};
  }
  if (name == "services_default") {
    return endpoint_qos{true, false, 10};
  }
  if (name == "parameters" || name == "parameter_events") {
    return endpoint_qos{true, false, 1000};
  }
  if (name == "action_status_default") {
    return endpoint_qos{true, true, 1};
  }
  return std::nullopt;
}

}  // namespace core_transport
