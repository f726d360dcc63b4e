// The one user of the served types table in this package.
#include "core_road/typed.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core_bag/bag.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"

namespace core_road
{

namespace
{

namespace mw = core_middleware;
namespace served = core_types;

// Publishes numbered reports and reads such reports back out of a bag, both through one type
// description looked up by name at run time. Publishing waits for a subscription, lets the number
// of matches settle, runs the caller's hook and then writes on a fixed schedule. Reading turns
// each stored sample into YAML and takes its arrival record from that. Both convert with the same
// field description.
constexpr const char * report_type = "core/msg/RobotReport";

// Throws when the table lacks the name, so callers need no null check for it.
std::shared_ptr<const served::sided_type> report()
{
  const served::served_type * type = served::find_served_type(report_type);
  if (type == nullptr) {
    throw std::runtime_error(std::string(report_type) + " is not served");
  }
  return served::on_side(*type, served::side::c);
}

}  // namespace

size_t publish_numbered(const numbered_options & o, const std::atomic<bool> & stop)
{
  const auto sided = report();
  mw::participant_options participant_options;
  participant_options.domain_id = mw::domain_from_environment().value_or(0);
  participant_options.network = true;
  participant_options.name = "numbered";
  mw::Participant participant(participant_options);
  mw::endpoint_qos qos;
  qos.reliable = o.reliable;
  qos.depth = o.depth;
  mw::Publication publication(
    participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(o.topic), qos);

  using std::chrono::steady_clock;
  const auto wait =
    std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(o.wait_s));
  const auto settle =
    std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(o.settle_s));
  // One deadline for the first match and the settling together: with a wait of 10 s and a settle
  // of 1 s, a match at 9.5 s leaves 0.5 s to settle.
  const auto wait_end = steady_clock::now() + wait;
  if (publication.wait_for_subscriptions(1, wait_end, &stop)) {
    size_t matched = publication.matched_subscriptions();
    auto quiet_since = steady_clock::now();
    while (!stop && steady_clock::now() - quiet_since < settle && steady_clock::now() < wait_end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Any change in the count, up or down, starts the quiet time again.
      if (publication.matched_subscriptions() != matched) {
        matched = publication.matched_subscriptions();
        quiet_since = steady_clock::now();
      }
    }
  }
  // Also runs when no subscription matched in time. It blocks this thread, so no report is written
  // until it returns.
  if (o.on_matched) {
    o.on_matched();
  }
  mw::message message(sided->middleware.storage);
  // The floats are filled in once; the loop reuses this message for every number.
  core_introspection::from_yaml(
    sided->fields, core_introspection::parse_values(numbered_floats(o.floats)), message.get());
  const auto period =
    std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
  auto next = steady_clock::now();
  size_t written = 0;
  for (uint64_t n = 1; n <= o.count && !stop; ++n) {
    core_introspection::from_yaml(
      sided->fields, core_introspection::parse_values(numbered_values(n, wall_ns())),
      message.get());
    if (!publication.publish(message.get())) {
      throw std::runtime_error("cannot publish report " + std::to_string(n));
    }
    ++written;
    next += period;
    // A stop request is noticed only after this sleep, so up to one period late: 10 ms at rate
    // 100.
    std::this_thread::sleep_until(next);
  }
  // Returning destroys the publication, and with it the chance to repair lost samples. This gets
  // the full wait time afresh, and the result counts writes, not deliveries.
  if (o.reliable) {
    publication.wait_for_acknowledgments(
      std::chrono::duration_cast<std::chrono::milliseconds>(wait));
  }
  return written;
}

std::vector<arrival> arrivals_in_bag(const std::string & folder, const std::string & topic)
{
  const auto sided = report();
  const core_bag::reader bag(folder);
  mw::message message(sided->middleware.storage);
  std::vector<arrival> arrivals;
  bag.for_each({topic}, [&](const core_bag::stored_message & m) {
    std::string failure;
    if (!mw::deserialize_sample(
          *sided->middleware.callbacks, m.data.data(), m.data.size(), message.get(), failure)) {
      // A sample that cannot be decoded stays in the list, under number 0, which the publisher
      // never uses as it starts at 1.
      arrivals.push_back(arrival{0, 0, m.timestamp, false});
      return true;
    }
    arrivals.push_back(
      numbered_arrival(core_introspection::to_yaml(sided->fields, message.get()), m.timestamp));
    return true;
  });
  return arrivals;
}

}  // namespace core_road
