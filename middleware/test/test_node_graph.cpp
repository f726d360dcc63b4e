// The node graph on loopback: what a participant announces on ros_discovery_info, what another
// reads from it, and ROS 2's names for endpoints that no node holds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/node_graph.hpp"
#include "core_middleware/participant.hpp"
#include "loopback.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"

extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();
extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_introspection_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();

namespace
{

namespace mw = core_middleware;
using rmw_dds_common::msg::Gid;
using rmw_dds_common::msg::ParticipantEntitiesInfo;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

using loopback::eventually;

mw::participant_options reading()
{
  auto options = loopback::options("graph reader");
  options.read_nodes = true;
  return options;
}

mw::participant_options named(const char * node_name)
{
  auto options = loopback::options("node graph");
  options.node_name = node_name;
  return options;
}

std::unique_ptr<mw::Publication> writer_on(mw::Participant & participant, const std::string & topic)
{
  return std::make_unique<mw::Publication>(
    participant, new mw::SerializedDataType("probe::dds_::Probe_"), mw::dds_topic_name(topic),
    mw::ros_default_qos);
}

std::unique_ptr<mw::Subscription> reader_on(
  mw::Participant & participant, const std::string & topic)
{
  return std::make_unique<mw::Subscription>(
    participant, new mw::SerializedDataType("probe::dds_::Probe_"), mw::dds_topic_name(topic),
    mw::ros_default_qos);
}

// The node of this name that `reader` has from the others, if any.
std::optional<mw::graph_node> node_named(const mw::Participant & reader, const std::string & name)
{
  for (const auto & node : reader.graph().nodes()) {
    if (node.name == name && node.participant != reader.graph().own_participant()) {
      return node;
    }
  }
  return std::nullopt;
}

using guids = std::set<std::string>;

bool discovered(const mw::Participant & participant, const std::string & guid)
{
  for (const auto & e : participant.discovered_endpoints()) {
    if (e.guid == guid) {
      return true;
    }
  }
  return false;
}

TEST(node_graph, TheAnnouncementListsExactlyTheEndpointsAndFollowsThem)
{
  mw::Participant reader(reading());
  auto announcer = std::make_unique<mw::Participant>(named("alpha"));
  auto writer = writer_on(*announcer, loopback::unique_name("graph_out"));
  auto subscription = reader_on(*announcer, loopback::unique_name("graph_in"));
  const std::string writer_guid = mw::guid_text_of(writer->guid());
  const std::string reader_guid = mw::guid_text_of(subscription->guid());

  ASSERT_TRUE(eventually([&]() {
    const auto node = node_named(reader, "alpha");
    return node && node->writers == guids{writer_guid} && node->readers == guids{reader_guid};
  }));
  const auto node = node_named(reader, "alpha");
  EXPECT_EQ(node->node_namespace, "/");
  EXPECT_EQ(node->participant, mw::guid_text_of(announcer->get().guid()));
  EXPECT_EQ(
    reader.graph().owner_of(writer_guid), std::make_pair(std::string("/"), std::string("alpha")));

  writer.reset();
  EXPECT_TRUE(eventually([&]() {
    const auto n = node_named(reader, "alpha");
    return n && n->writers.empty() && n->readers == guids{reader_guid};
  }));

  // A participant that leaves takes its node along.
  subscription.reset();
  announcer.reset();
  EXPECT_TRUE(eventually([&]() { return !node_named(reader, "alpha"); }));
}

mw::message_type entities_info_type()
{
  return loopback::message_type_of(
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo(),
    rosidl_typesupport_introspection_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo());
}

Gid gid_of(const eprosima::fastrtps::rtps::GUID_t & guid)
{
  Gid gid;
  gid.data.fill(0);
  std::copy(guid.guidPrefix.value, guid.guidPrefix.value + 12, gid.data.begin());
  std::copy(guid.entityId.value, guid.entityId.value + 4, gid.data.begin() + 12);
  return gid;
}

// A participant without a node of its own announces, by hand, as another ROS 2 process would.
TEST(node_graph, EndpointsOfNoNodeGetRos2NamesUntilTheLastAnnouncementHoldsThem)
{
  mw::Participant reader(reading());
  mw::Participant bare(loopback::options("bare"));
  auto writer = writer_on(bare, loopback::unique_name("bare_out"));
  const std::string writer_guid = mw::guid_text_of(writer->guid());
  ASSERT_TRUE(eventually([&]() { return discovered(reader, writer_guid); }));
  const std::string bare_name = mw::bare_dds_app;
  EXPECT_EQ(reader.graph().owner_of(writer_guid), std::make_pair(bare_name, bare_name));

  mw::endpoint_qos latched{true, true, 1};
  mw::Publication announcements(
    bare, new mw::CallbacksDataType(entities_info_type()), mw::discovery_info_topic, latched);
  ParticipantEntitiesInfo info;
  info.gid = gid_of(bare.get().guid());
  info.node_entities_info_seq.resize(1);
  info.node_entities_info_seq[0].node_namespace = "/robot";
  info.node_entities_info_seq[0].node_name = "gamma";
  ASSERT_TRUE(announcements.publish(&info));
  const auto unknown =
    std::make_pair(std::string(mw::node_namespace_unknown), std::string(mw::node_name_unknown));
  EXPECT_TRUE(eventually([&]() { return reader.graph().owner_of(writer_guid) == unknown; }));

  info.node_entities_info_seq[0].writer_gid_seq.push_back(gid_of(writer->guid()));
  ASSERT_TRUE(announcements.publish(&info));
  EXPECT_TRUE(eventually([&]() {
    return reader.graph().owner_of(writer_guid) ==
           std::make_pair(std::string("/robot"), std::string("gamma"));
  }));

  info.node_entities_info_seq.clear();
  ASSERT_TRUE(announcements.publish(&info));
  EXPECT_TRUE(eventually([&]() { return !node_named(reader, "gamma"); }));
}

TEST(node_graph, NamesAndGidsShowAsHumbleShowsThem)
{
  EXPECT_EQ(
    mw::gid_text("01.0f.78.fd.82.1a.0a.a4.00.00.00.00.00.00.03.04"),
    "01.0f.78.fd.82.1a.0a.a4.00.00.00.00.00.00.03.04.00.00.00.00.00.00.00.00");
  const struct
  {
    const char * node_namespace;
    const char * name;
    const char * full;
  } cases[] = {
    {"/", "talker", "/talker"}, {"/robot", "gamma", "/robot/gamma"}, {"/a/b", "c", "/a/b/c"}};
  for (const auto & c : cases) {
    EXPECT_EQ(mw::full_node_name(c.node_namespace, c.name), c.full);
  }
}

}  // namespace
