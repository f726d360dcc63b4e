// node list, node info and info -v against a node that a participant of the test announces on
// ros_discovery_info, as a ROS 2 process would, and core_topic's own announcement.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/node_graph.hpp"
#include "core_middleware/service.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "process.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"

extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();
extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_introspection_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();

namespace
{

namespace mw = core_middleware;
using rmw_dds_common::msg::Gid;
using rmw_dds_common::msg::NodeEntitiesInfo;
using rmw_dds_common::msg::ParticipantEntitiesInfo;

Gid gid_of(const eprosima::fastrtps::rtps::GUID_t & guid)
{
  Gid gid;
  gid.data.fill(0);
  std::copy(guid.guidPrefix.value, guid.guidPrefix.value + 12, gid.data.begin());
  std::copy(guid.entityId.value, guid.entityId.value + 4, gid.data.begin() + 12);
  return gid;
}

// "01.0f.78...": the 16 bytes of a GUID as discovery shows it.
Gid gid_from_text(const std::string & text)
{
  Gid gid;
  gid.data.fill(0);
  for (size_t i = 0; i < 16; ++i) {
    gid.data[i] = static_cast<uint8_t>(std::stoul(text.substr(i * 3, 2), nullptr, 16));
  }
  return gid;
}

NodeEntitiesInfo node(const std::string & node_namespace, const std::string & name)
{
  NodeEntitiesInfo n;
  n.node_namespace = node_namespace;
  n.node_name = name;
  return n;
}

result run_until_out(const std::vector<std::string> & args, const std::string & expected)
{
  return run_until(args, [&](const result & r) { return r.out == expected; });
}

const mw::endpoint_qos announcement_qos{true, true, 1};

// A participant without a node of its own, with a publisher, a subscription, a service server and
// a service client, that announces them as the node /<probe> by hand, with two nodes more: one
// in a namespace and one hidden.
class announced_node : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto event =
      core_types::on_side(*core_types::find_served_type("EventCore"), core_types::side::c);
    const auto service =
      core_types::on_side(*core_types::find_served_service("DynamicParam"), core_types::side::c);
    participant_ = std::make_unique<mw::Participant>(loopback::options("announcer"));
    writer_ = std::make_unique<mw::Publication>(
      *participant_, new mw::SerializedDataType("other_pkg::msg::dds_::Blob_"),
      mw::dds_topic_name(published), mw::ros_default_qos);
    reader_ = std::make_unique<mw::Subscription>(
      *participant_, new mw::CallbacksDataType(event->middleware), mw::dds_topic_name(subscribed),
      mw::ros_default_qos);
    server_ = std::make_unique<mw::ServiceServer>(*participant_, service.middleware, served);
    client_ = std::make_unique<mw::ServiceClient>(*participant_, service.middleware, called);
    announcements_ = std::make_unique<mw::Publication>(
      *participant_,
      new mw::CallbacksDataType(mw::message_type{
        &mw::callbacks_of(
          rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo()),
        core_introspection::type_description(
          rosidl_typesupport_introspection_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo())}),
      mw::discovery_info_topic, announcement_qos);

    ParticipantEntitiesInfo info;
    info.gid = gid_of(participant_->get().guid());
    NodeEntitiesInfo probe_node = node("/", probe);
    for (const auto & e : discovered_endpoints()) {
      (e.is_writer ? probe_node.writer_gid_seq : probe_node.reader_gid_seq)
        .push_back(gid_from_text(e.guid));
    }
    info.node_entities_info_seq = {probe_node, node(inner_namespace, "inner"), node("/", hidden)};
    ASSERT_TRUE(announcements_->publish(&info));
  }

  // The participant's endpoints as discovery shows them to another participant, its
  // announcement reader and writer left out: servers and clients keep their GUIDs private.
  std::vector<mw::discovered_endpoint> discovered_endpoints()
  {
    mw::Participant observer(loopback::options("observer"));
    const std::string own = mw::guid_text_of(participant_->get().guid()).substr(0, 35);
    std::vector<mw::discovered_endpoint> found;
    const auto until = steady_clock::now() + loopback::wait_limit;
    do {
      found.clear();
      for (const auto & e : observer.discovered_endpoints()) {
        if (e.guid.rfind(own, 0) == 0 && e.topic != mw::discovery_info_topic) {
          found.push_back(e);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (found.size() < 6 && steady_clock::now() < until);
    EXPECT_EQ(found.size(), 6u);
    return found;
  }

  const std::string id = std::to_string(getpid());
  const std::string probe = "graph_probe_" + id;
  const std::string hidden = "_hidden_probe_" + id;
  const std::string inner_namespace = "/probe_ns_" + id;
  const std::string published = loopback::unique_name("probe_out");
  const std::string subscribed = loopback::unique_name("probe_in");
  const std::string served = loopback::unique_name("probe_served");
  const std::string called = loopback::unique_name("probe_called");
  std::unique_ptr<mw::Participant> participant_;
  std::unique_ptr<mw::Publication> writer_;
  std::unique_ptr<mw::Subscription> reader_;
  std::unique_ptr<mw::ServiceServer> server_;
  std::unique_ptr<mw::ServiceClient> client_;
  std::unique_ptr<mw::Publication> announcements_;
};

TEST_F(announced_node, NodeListShowsTheAnnouncedNodesSortedWithHiddenOnesOnRequest)
{
  const std::string visible = "/" + probe + "\n" + inner_namespace + "/inner\n";
  const struct
  {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
    {{"node", "list"}, visible},
    {{"node", "list", "-a"}, "/" + hidden + "\n" + visible},
    {{"node", "list", "--count-nodes"}, "2\n"},
    {{"node", "list", "-a", "-c"}, "3\n"},
  };
  for (const auto & c : cases) {
    const auto r = run_until_out(c.args, c.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST_F(announced_node, NodeInfoListsTheNodesEndpointsAsRos2Does)
{
  const std::string expected =
    "/" + probe + "\n  Subscribers:\n    " + subscribed +
    ": core/msg/EventCore\n  Publishers:\n    " + published +
    ": other_pkg/msg/Blob\n  Service Servers:\n    " + served +
    ": core/srv/DynamicParam\n  Service Clients:\n    " + called +
    ": core/srv/DynamicParam\n  Action Servers:\n\n  Action Clients:\n\n";
  const auto r = run_until_out({"node", "info", "/" + probe}, expected);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  const auto empty = run_until_out(
    {"node", "info", inner_namespace + "/inner"},
    inner_namespace +
      "/inner\n  Subscribers:\n\n  Publishers:\n\n  Service Servers:\n\n  Service Clients:\n\n"
      "  Action Servers:\n\n  Action Clients:\n\n");
  EXPECT_EQ(empty.status, 0) << empty.err;

  const auto unknown = run({"node", "info", "/no_such_node_" + id, "--spin-time", "0.5"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "core_topic: Unable to find node '/no_such_node_" + id + "'\n");
}

TEST_F(announced_node, VerboseInfoNamesTheNodeOfEachEndpointWithItsHumbleGid)
{
  const std::string block = "Node name: " + probe + "\nNode namespace: /\nTopic type: " +
                            "other_pkg/msg/Blob\nEndpoint type: PUBLISHER\nGID: " +
                            mw::gid_text(mw::guid_text_of(writer_->guid())) + "\nQoS profile:\n";
  const auto r = run_until({"info", published, "-v"}, [&](const result & v) {
    return v.out.find(block) != std::string::npos;
  });
  EXPECT_NE(r.out.find("\nPublisher count: 1\n\n" + block), std::string::npos) << r.out;
}

TEST(nodes, AnEndpointOfNoAnnouncedNodeIsShownAsRos2ShowsIt)
{
  mw::Participant bare(loopback::options("bare"));
  const std::string topic = loopback::unique_name("bare_out");
  mw::Publication writer(
    bare, new mw::SerializedDataType("other_pkg::msg::dds_::Blob_"), mw::dds_topic_name(topic),
    mw::ros_default_qos);
  const auto r = run_until({"info", topic, "-v"}, [](const result & v) {
    return v.out.find("Publisher count: 1") != std::string::npos;
  });
  EXPECT_NE(
    r.out.find("Node name: _CREATED_BY_BARE_DDS_APP_\nNode namespace: _CREATED_BY_BARE_DDS_APP_\n"),
    std::string::npos)
    << r.out;
}

// What another participant reads of core_topic's own announcement: its node, holding every
// endpoint that discovery finds of its participant but the announcement's own, and no other.
TEST(nodes, CoreTopicsOwnEntryListsExactlyItsEndpoints)
{
  const std::string topic = loopback::unique_name("own_entry");
  const std::string service = loopback::unique_name("own_service");
  process echo({"echo", topic, "EventCore"});
  process serve({"serve", service, "DynamicParam"});
  auto reading = loopback::options("observer");
  reading.read_nodes = true;
  mw::Participant observer(reading);

  const auto entry_of = [&](const std::string & prefix) -> std::optional<mw::graph_node> {
    for (const auto & n : observer.graph().nodes()) {
      if (n.name.rfind(prefix, 0) == 0) {
        return n;
      }
    }
    return std::nullopt;
  };
  // The endpoints that discovery finds of a participant, as (readers, writers).
  const auto found_of = [&](const std::string & participant) {
    std::pair<std::set<std::string>, std::set<std::string>> found;
    for (const auto & e : observer.discovered_endpoints()) {
      if (e.guid.compare(0, 35, participant, 0, 35) == 0 && e.topic != mw::discovery_info_topic) {
        (e.is_writer ? found.second : found.first).insert(e.guid);
      }
    }
    return found;
  };
  const struct
  {
    const char * prefix;
    size_t readers;
    size_t writers;
  } cases[] = {{"core_topic_echo_", 1, 0}, {"core_topic_serve_", 1, 1}};
  for (const auto & c : cases) {
    std::optional<mw::graph_node> entry;
    const auto until = steady_clock::now() + loopback::wait_limit;
    while (steady_clock::now() < until) {
      entry = entry_of(c.prefix);
      if (
        entry && entry->readers.size() == c.readers && entry->writers.size() == c.writers &&
        found_of(entry->participant) == std::make_pair(entry->readers, entry->writers)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(entry) << c.prefix;
    EXPECT_EQ(entry->node_namespace, "/");
    EXPECT_EQ(entry->readers.size(), c.readers) << c.prefix;
    EXPECT_EQ(entry->writers.size(), c.writers) << c.prefix;
    EXPECT_EQ(found_of(entry->participant), std::make_pair(entry->readers, entry->writers))
      << c.prefix;
  }

  const std::string echo_node = "/" + entry_of("core_topic_echo_")->name;
  const std::string expected = echo_node + "\n  Subscribers:\n    " + topic +
                               ": core/msg/EventCore\n  Publishers:\n\n  Service Servers:\n\n"
                               "  Service Clients:\n\n  Action Servers:\n\n  Action Clients:\n\n";
  const auto info = run_until_out({"node", "info", echo_node}, expected);
  EXPECT_EQ(info.out, expected);

  // A node that leaves disappears from the list.
  for (auto * p : {&echo, &serve}) {
    p->signal(SIGINT);
    p->finish();
  }
  const auto after = run_until(
    {"node", "list"}, [&](const result & r) { return r.out.find(echo_node) == std::string::npos; });
  EXPECT_EQ(after.out.find(echo_node), std::string::npos) << after.out;
}

}  // namespace
