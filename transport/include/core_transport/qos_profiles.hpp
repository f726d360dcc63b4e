// The QoS profiles that a bag stores per topic, as ROS 2 Humble writes and reads them: one
// profile per publisher that the recording met.
#ifndef CORE_TRANSPORT__QOS_PROFILES_HPP_
#define CORE_TRANSPORT__QOS_PROFILES_HPP_

#include <optional>
#include <string>
#include <vector>

#include "core_middleware/participant.hpp"

namespace core_transport
{

// The YAML list that Humble stores in offered_qos_profiles: reliability and durability of each
// publisher, history and depth unknown (discovery does not tell them), the durations infinite.
// Empty for no publisher.
std::string offered_qos_profiles(const std::vector<core_middleware::endpoint_qos> & publishers);

// The publishers' reliability and durability back from such a list (a profile without them is
// reliable and volatile, the depth is the ROS 2 default); none when the text is empty, not
// YAML, not a list or not a list of profiles.
std::vector<core_middleware::endpoint_qos> read_offered_qos_profiles(const std::string & profiles);

// The writer QoS that plays a topic back to subscriptions like those of the recording: best
// effort only when every recorded publisher was, transient local only when every one was; the
// ROS 2 default when none is known.
core_middleware::endpoint_qos playback_qos(
  const std::vector<core_middleware::endpoint_qos> & offered);

// The ROS 2 Humble preset of this short name, as `--qos-profile` takes it: sensor_data,
// system_default, services_default, parameters, parameter_events, action_status_default.
// system_default is what Fast DDS gives an endpoint without ROS settings, which differs between
// writers and readers. None for another name.
std::optional<core_middleware::endpoint_qos> preset_qos_profile(
  const std::string & name, bool writer);
const std::vector<std::string> & preset_qos_profile_names();

}  // namespace core_transport

#endif  // CORE_TRANSPORT__QOS_PROFILES_HPP_
