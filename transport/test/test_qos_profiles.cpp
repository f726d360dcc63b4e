// The QoS profiles a bag carries: Humble's text for the publishers a recording met, read back,
// and the QoS that plays such a topic again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_bag/bag.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_transport/qos_profiles.hpp"

namespace
{

namespace mw = core_middleware;
using core_transport::offered_qos_profiles;
using core_transport::playback_qos;
using core_transport::read_offered_qos_profiles;

mw::endpoint_qos qos(bool reliable, bool transient_local)
{
  mw::endpoint_qos q = mw::ros_default_qos;
  q.reliable = reliable;
  q.transient_local = transient_local;
  return q;
}

// One profile as Humble writes it, with its reliability and durability enums.
std::string humble_profile(int reliability, int durability)
{
  return "- history: 3\n"
         "  depth: 0\n"
         "  reliability: " +
         std::to_string(reliability) +
         "\n"
         "  durability: " +
         std::to_string(durability) +
         "\n"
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
}

struct layout_case
{
  const char * name;
  std::vector<mw::endpoint_qos> publishers;
  std::string text;
};

// Reliability 1 reliable, 2 best effort; durability 1 transient local, 2 volatile.
const std::vector<layout_case> & layout_cases()
{
  static const std::vector<layout_case> cases = {
    {"none", {}, ""},
    {"reliable_volatile", {qos(true, false)}, humble_profile(1, 2)},
    {"best_effort_transient_local", {qos(false, true)}, humble_profile(2, 1)},
    {"reliable_transient_local", {qos(true, true)}, humble_profile(1, 1)},
    {"best_effort_volatile", {qos(false, false)}, humble_profile(2, 2)},
    {"two_publishers_in_order",
     {qos(true, false), qos(false, true)},
     humble_profile(1, 2) + "\n" + humble_profile(2, 1)},
  };
  return cases;
}

TEST(qos_profiles, AreWrittenInHumblesLayoutOneProfilePerPublisher)
{
  for (const auto & c : layout_cases()) {
    EXPECT_EQ(offered_qos_profiles(c.publishers), c.text) << c.name;
  }
}

TEST(qos_profiles, ReadBackGiveEachPublishersReliabilityAndDurability)
{
  for (const auto & c : layout_cases()) {
    const auto read = read_offered_qos_profiles(offered_qos_profiles(c.publishers));
    ASSERT_EQ(read.size(), c.publishers.size()) << c.name;
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].reliable, c.publishers[i].reliable) << c.name << " #" << i;
      EXPECT_EQ(read[i].transient_local, c.publishers[i].transient_local) << c.name << " #" << i;
      EXPECT_EQ(read[i].depth, mw::ros_default_qos.depth) << c.name << " #" << i;
    }
  }
}

// The text travels through a bag's database and metadata.yaml unchanged.
TEST(qos_profiles, SurviveABagWrittenAndReadBack)
{
  const std::string folder =
    ::testing::TempDir() + "core_transport_qos_" + std::to_string(getpid());
  std::filesystem::remove_all(folder);
  const std::string text = offered_qos_profiles({qos(false, false), qos(true, true)});
  {
    core_bag::writer bag(folder);
    bag.add_topic({"/qos", "core/msg/EventCore", "cdr", text});
  }
  const core_bag::reader bag(folder);
  EXPECT_EQ(bag.summary().metadata_note, "");
  ASSERT_EQ(bag.summary().topics.size(), 1u);
  const auto read =
    read_offered_qos_profiles(bag.summary().topics[0].metadata.offered_qos_profiles);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_FALSE(read[0].reliable);
  EXPECT_FALSE(read[0].transient_local);
  EXPECT_TRUE(read[1].reliable);
  EXPECT_TRUE(read[1].transient_local);
  std::filesystem::remove_all(folder);
}

struct playback_case
{
  const char * name;
  std::string profiles;
  bool reliable;
  bool transient_local;
};

TEST(qos_profiles, PlaybackIsBestEffortOrTransientLocalOnlyWhenEveryPublisherWas)
{
  const std::vector<playback_case> cases = {
    {"empty text", "", true, false},
    {"not YAML", "[reliability: 2", true, false},
    {"a mapping, not a list", "{reliability: 2, durability: 1}", true, false},
    {"an empty list", "[]", true, false},
    {"a list of numbers", "[1, 2]", true, false},
    {"reliability not a number", "- {reliability: best_effort, durability: 1}", true, false},
    {"one best effort volatile", humble_profile(2, 2), false, false},
    {"one reliable transient local", humble_profile(1, 1), true, true},
    {"best effort beside reliable", humble_profile(2, 1) + "\n" + humble_profile(1, 1), true, true},
    {"all best effort", humble_profile(2, 2) + "\n" + humble_profile(2, 1), false, false},
    {"transient local beside volatile", humble_profile(2, 1) + "\n" + humble_profile(2, 2), false,
     false},
    {"a profile without the keys", "- {history: 3}", true, false},
  };
  for (const auto & c : cases) {
    const auto q = playback_qos(read_offered_qos_profiles(c.profiles));
    EXPECT_EQ(q.reliable, c.reliable) << c.name;
    EXPECT_EQ(q.transient_local, c.transient_local) << c.name;
    EXPECT_EQ(q.depth, mw::ros_default_qos.depth) << c.name;
  }
}

}  // namespace

// The presets as rclpy and rmw define them for Humble.
TEST(preset_qos_profiles, AreTheRos2PresetsAndNothingElse)
{
  struct row
  {
    const char * name;
    bool writer;
    core_middleware::endpoint_qos qos;
  };
  const std::vector<row> table = {
    {"sensor_data", true, {false, false, 5}},
    {"system_default", true, {true, true, 1}},
    {"system_default", false, {false, false, 1}},
    {"services_default", false, {true, false, 10}},
    {"parameters", false, {true, false, 1000}},
    {"parameter_events", true, {true, false, 1000}},
    {"action_status_default", false, {true, true, 1}},
  };
  for (const auto & r : table) {
    const auto qos = core_transport::preset_qos_profile(r.name, r.writer);
    ASSERT_TRUE(qos) << r.name;
    EXPECT_EQ(qos->reliable, r.qos.reliable) << r.name;
    EXPECT_EQ(qos->transient_local, r.qos.transient_local) << r.name;
    EXPECT_EQ(qos->depth, r.qos.depth) << r.name;
  }
  EXPECT_EQ(core_transport::preset_qos_profile("sensor", false), std::nullopt);
  EXPECT_EQ(core_transport::preset_qos_profile_names().size(), 6u);
}
