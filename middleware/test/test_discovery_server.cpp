// Participants that meet through a discovery server named as ROS_DISCOVERY_SERVER names it, and
// no other way; a super client, as the graph commands make, sees what the server knows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/configuration.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "discovery_server.hpp"
#include "test_domain.hpp"

namespace mw = core_middleware;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace
{

uint32_t own_domain(uint32_t offset)
{
  return 1 + (static_cast<uint32_t>(getpid()) + offset) % 200;
}

mw::participant_options through(const std::string & servers, uint32_t domain)
{
  mw::participant_options o;
  o.domain_id = domain;
  o.environment = mw::middleware_environment{};
  o.environment->discovery_servers = servers;
  return o;
}

using loopback::eventually;

mw::SerializedDataType * probe_type() { return new mw::SerializedDataType("probe::dds_::Probe_"); }

}  // namespace

// With the server named, a writer and a reader meet; with a port where no server listens they
// do not, though both sit on loopback where they would otherwise meet at once.
TEST(discovery_server, PairMeetsOnlyThroughTheServer)
{
  SKIP_WITHOUT_SERVER();
  discovery_server server(own_server_port(0));
  ASSERT_TRUE(server.running());
  struct pair_case
  {
    const char * name;
    std::string servers;
    bool meet;
  };
  const std::vector<pair_case> cases = {
    {"the server", server.address(), true},
    {"second in the list, the first entry empty", ";" + server.address(), false},
    {"a port where no server listens", "127.0.0.1:" + std::to_string(own_server_port(1)), false},
  };
  uint32_t offset = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t domain = own_domain(offset++);
    mw::Participant writer_side(through(c.servers, domain));
    mw::Participant reader_side(through(c.servers, domain));
    const std::string topic = "rt/pair_" + std::to_string(getpid());
    mw::Publication writer(writer_side, probe_type(), topic, mw::ros_default_qos);
    mw::Subscription reader(reader_side, probe_type(), topic, mw::ros_default_qos);
    const bool met = eventually(c.meet ? milliseconds(10000) : milliseconds(3000), [&] {
      return writer.matched_subscriptions() == 1 && reader.matched_publications() == 1;
    });
    EXPECT_EQ(met, c.meet);
  }
}

// A plain client hears only of endpoints that match its own; one that watches the graph hears
// of every endpoint the server knows, as list, info and record --all need.
TEST(discovery_server, GraphWatcherSeesTopicsItHasNoEndpointOn)
{
  SKIP_WITHOUT_SERVER();
  discovery_server server(own_server_port(2));
  ASSERT_TRUE(server.running());
  const uint32_t domain = own_domain(10);
  const std::string topic = "rt/seen_" + std::to_string(getpid());
  mw::Participant publisher_side(through(server.address(), domain));
  mw::Publication writer(publisher_side, probe_type(), topic, mw::ros_default_qos);
  mw::Participant plain(through(server.address(), domain));
  mw::Participant watcher(mw::watching_graph(through(server.address(), domain)));
  EXPECT_TRUE(
    eventually(milliseconds(10000), [&] { return watcher.endpoints_on(topic).size() == 1; }));
  EXPECT_TRUE(plain.endpoints_on(topic).empty());
  // ROS_SUPER_CLIENT makes every participant one.
  auto super = through(server.address(), domain);
  super.environment->super_client = true;
  mw::Participant super_client(super);
  EXPECT_TRUE(
    eventually(milliseconds(10000), [&] { return super_client.endpoints_on(topic).size() == 1; }));
}

// The list as Fast DDS reads it: the position is the server id, the port defaults to 11811.
TEST(discovery_server, ServerListIsReadAsFastDdsReadsIt)
{
  struct list_case
  {
    const char * value;
    std::vector<std::string> servers;  // "id locator"
    bool loopback;
  };
  const std::vector<list_case> cases = {
    {"127.0.0.1", {"0 UDPv4:[127.0.0.1]:11811"}, true},
    {"127.0.0.1:12000;;127.0.0.2",
     {"0 UDPv4:[127.0.0.1]:12000", "2 UDPv4:[127.0.0.2]:11811"},
     true},
    {";192.0.2.7:11888", {"1 UDPv4:[192.0.2.7]:11888"}, false},
    {"", {}, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> got;
    bool loopback = true;
    for (const auto & s : mw::parse_discovery_servers(c.value)) {
      got.push_back(std::to_string(s.id) + " " + s.locator);
      loopback = loopback && s.loopback;
    }
    EXPECT_EQ(got, c.servers);
    EXPECT_EQ(loopback, c.loopback);
  }
  for (const char * bad : {"127.0.0.1:port", "127.0.0.1:70000", "[x:y"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(mw::parse_discovery_servers(bad), mw::configuration_error);
  }
}

// Loopback mode cannot reach a server elsewhere: refused before anything is sent.
TEST(discovery_server, LoopbackRefusesAServerOffLoopback)
{
  auto options = through("192.0.2.7:11811", own_domain(20));
  EXPECT_THROW(mw::configuration_notes(options), mw::configuration_error);
  EXPECT_THROW(mw::Participant p(options), mw::configuration_error);
}
