// Plays a bag back: each stored message decoded and published again through the chosen side, at
// the recorded spacing.
#ifndef CORE_TRANSPORT__PLAYER_HPP_
#define CORE_TRANSPORT__PLAYER_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_bag/bag.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"

namespace core_transport
{

using std::chrono::steady_clock;

// "1700000000.250000000"
std::string timestamp_text(int64_t ns);

// The served type of a stored topic; null, with the line that says why it is skipped in
// `skipped`, when its type is not served or its messages are not CDR.
const core_types::served_type * readable_type(
  const core_bag::topic_metadata & topic, std::string & skipped);

// The DDS type name of a type name as a bag stores it: "pkg::msg::dds_::Thing_" for
// "pkg/msg/Thing"; a name that is not a ROS type's stays as it is.
std::string dds_type_of_stored(const std::string & stored_type);

// Reads a stored message into `message`, a message of the type on its side; false, with the line
// that names the message and the reason in `skipped`, when it does not decode.
bool decode(
  const core_types::sided_type & type, const core_bag::stored_message & stored, void * message,
  std::string & skipped);

// Topics of a served type are decoded and published again through the chosen side; those of
// another type are published as they were stored, under the DDS name of their stored type.
struct player_options
{
  core_types::side side = core_types::side::c;
  double rate = 1.0;             // speed factor over the recorded spacing
  bool loop = false;             // play again from the start until stopped
  std::set<std::string> topics;  // ROS names; every CDR topic when empty
  // Messages stored earlier than this after the bag's start are left out; the spacing counts
  // from that point.
  std::chrono::nanoseconds start_offset{0};
  // A pause before each pass.
  std::chrono::nanoseconds delay{0};
  // Stored ROS name to the ROS name it is published under.
  std::map<std::string, std::string> remap;
};

class Player
{
public:
  // A line about a topic or a message that is skipped, or a message that cannot be published.
  using report_line = std::function<void(const std::string & line)>;
  // Seconds played of the bag's duration.
  using progress_callback = std::function<void(double done, double total)>;

  // Makes a publication for every selected topic that can be read, with the QoS that its
  // recorded publishers offered; the others are reported and left out. The participant and the
  // bag must outlive the player.
  Player(
    core_middleware::Participant & participant, const core_bag::reader & bag,
    const player_options & options, report_line report = nullptr);
  Player(
    core_middleware::Participant &, const core_bag::reader &&, const player_options &,
    report_line = nullptr) = delete;
  ~Player();
  Player(const Player &) = delete;
  Player & operator=(const Player &) = delete;

  // The ROS names it publishes under, remapped.
  std::vector<std::string> topics() const;

  // Waits until every topic has a subscription, the deadline passes or stop is set; the topics
  // that have none (none when stopped).
  std::vector<std::string> wait_for_subscriptions(
    steady_clock::time_point deadline, core_middleware::stop_flag stop);

  // Waits until discovery has settled, then until every topic matched the subscriptions of its
  // type that discovery shows, so that those get the first message; the deadline or stop ends
  // the waits. The topics with a known subscription that did not match (none when stopped).
  std::vector<std::string> wait_for_known_subscriptions(
    steady_clock::time_point deadline, core_middleware::stop_flag stop);

  // Publishes the messages in timestamp order at the recorded spacing over the rate, once, or
  // until stop is set when looping. Progress is told at most every 100 ms and at the end of
  // each whole pass.
  void play(core_middleware::stop_flag stop, const progress_callback & progress = nullptr);

  // Waits topic after topic, up to the timeout each, until every reliable reader acknowledged
  // what was played; the first topic that is not acknowledged. Best effort is not acknowledged:
  // with such a topic it lingers a moment, for a sample still on its way would be dropped by a
  // reader that learns first that its writer is gone.
  std::optional<std::string> wait_for_acknowledgments(std::chrono::milliseconds timeout);

private:
  struct played_topic
  {
    std::string name;      // as published
    std::string dds_type;  // of the publication
    bool reliable;
    // Null for a topic published as it was stored.
    std::shared_ptr<const core_types::sided_type> type;
    std::unique_ptr<core_middleware::Publication> publication;
    std::unique_ptr<core_middleware::message> message;
  };

  core_middleware::Participant & participant_;
  const core_bag::reader & bag_;
  player_options options_;
  report_line report_;
  std::map<std::string, played_topic> played_;  // by stored ROS name
  std::set<std::string> selected_;
  core_middleware::serialized_sample raw_;
};

}  // namespace core_transport

#endif  // CORE_TRANSPORT__PLAYER_HPP_
