// The QoS a participant is made with, from its options and environment: the step between
// participant_options and Fast DDS.
#ifndef CORE_MIDDLEWARE__CONFIGURED_PARTICIPANT_HPP_
#define CORE_MIDDLEWARE__CONFIGURED_PARTICIPANT_HPP_

#include <memory>

#include "core_middleware/configuration.hpp"
#include "core_middleware/participant.hpp"
#include "fastdds/dds/domain/qos/DomainParticipantQos.hpp"
#include "held_reception.hpp"

namespace core_middleware
{

struct participant_setup
{
  eprosima::fastdds::dds::DomainParticipantQos qos;
  endpoint_profiles profiles;
};

// Loopback: one UDPv4 transport on 127.0.0.1 and unicast discovery on it, profiles ignored.
// Network: the default participant profile, its transports each held by the gate (Fast DDS's own
// ones, when the profile keeps them, as shared memory and UDPv4 of the datagram size). With
// discovery servers: a client of them (a super client when the options watch the graph), with
// no multicast and no initial peers. Throws configuration_error.
participant_setup configured_participant(
  const participant_options & options, const std::shared_ptr<reception_gate> & gate);

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__CONFIGURED_PARTICIPANT_HPP_
