// Fast DDS XML profiles as a participant made with --network takes them, seen through what it
// does: the sockets it binds and their buffers, the shared memory it maps, the QoS another
// participant discovers. The profiles keep every participant on 127.0.0.1 and name unicast
// discovery locators, so that nothing is multicast; each case runs in a child of its own, since
// Fast DDS keeps what it loaded for the rest of a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/configuration.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "discovery_server.hpp"
#include "fastdds/dds/domain/DomainParticipantListener.hpp"
#include "in_child.hpp"
#include "sockets.hpp"

namespace mw = core_middleware;
namespace fdds = eprosima::fastdds::dds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace
{

uint32_t own_domain(uint32_t offset)
{
  return 1 + (static_cast<uint32_t>(getpid()) + offset) % 200;
}

// The files the tests write, removed when they have all run.
std::vector<std::string> & written_files()
{
  static std::vector<std::string> files;
  return files;
}

struct remove_written_files : ::testing::Environment
{
  void TearDown() override
  {
    for (const auto & file : written_files()) {
      std::remove(file.c_str());
    }
  }
};
const auto * const removal = ::testing::AddGlobalTestEnvironment(new remove_written_files);

std::string remembered(const std::string & path)
{
  written_files().push_back(path);
  return path;
}

uint32_t metatraffic_port(uint32_t domain, uint32_t participant)
{
  return 7400 + 250 * domain + 10 + 2 * participant;
}

std::string udp_locator(uint32_t port)
{
  return "<locator><udpv4><address>127.0.0.1</address><port>" + std::to_string(port) +
         "</port></udpv4></locator>";
}

// A profile file whose default participant discovers by unicast on 127.0.0.1: `rtps` goes into
// the participant's <rtps>, `transports` are the transport descriptors, `endpoints` the writer
// and reader profiles.
std::string write_profile(
  const std::string & name, uint32_t domain, const std::string & rtps,
  const std::string & transports = "", const std::string & endpoints = "")
{
  std::string peers;
  for (uint32_t id = 0; id < 4; ++id) {
    peers += udp_locator(metatraffic_port(domain, id));
  }
  const std::string path =
    remembered(::testing::TempDir() + "profile_" + std::to_string(getpid()) + "_" + name + ".xml");
  std::ofstream(path)
    << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    << "<profiles xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\">\n"
    << (transports.empty() ? ""
                           : "<transport_descriptors>" + transports + "</transport_descriptors>")
    << "<participant profile_name=\"robot\" is_default_profile=\"true\"><rtps>"
    << "<builtin><metatrafficUnicastLocatorList>" << udp_locator(metatraffic_port(domain, 0))
    << "</metatrafficUnicastLocatorList><initialPeersList>" << peers
    << "</initialPeersList></builtin>" << rtps << "</rtps></participant>\n"
    << endpoints << "</profiles>\n";
  return path;
}

const std::string loopback_udp =
  "<transport_descriptor><transport_id>udp_lo</transport_id><type>UDPv4</type>"
  "<interfaceWhiteList><address>127.0.0.1</address></interfaceWhiteList>"
  "<sendBufferSize>1048576</sendBufferSize><receiveBufferSize>1048576</receiveBufferSize>"
  "</transport_descriptor>";
const std::string only_loopback_udp =
  "<userTransports><transport_id>udp_lo</transport_id></userTransports>"
  "<useBuiltinTransports>false</useBuiltinTransports>";

mw::participant_options with_profiles(
  uint32_t domain, bool network, const std::vector<std::string> & files, bool qos_from_xml = false)
{
  mw::participant_options o;
  o.domain_id = domain;
  o.network = network;
  o.environment = mw::middleware_environment{};
  o.environment->profile_files = files;
  o.environment->qos_from_xml = qos_from_xml;
  return o;
}

// "address port receive send" per UDP socket, then "shm 0|1".
void describe_participant(const mw::participant_options & options, std::ostream & out)
{
  mw::Participant participant(options);
  for (const auto & s : udp_sockets()) {
    out << s.address << ' ' << s.port << ' ' << s.receive_buffer << ' ' << s.send_buffer << '\n';
  }
  out << "shm " << maps_shared_memory() << '\n';
}

struct described
{
  std::vector<udp_socket> sockets;
  bool shared_memory = false;
  std::string error;
};

described parse(const std::string & text)
{
  described d;
  if (text.rfind("error: ", 0) == 0) {
    d.error = text;
    return d;
  }
  std::istringstream lines(text);
  std::string first;
  while (lines >> first) {
    if (first == "shm") {
      lines >> d.shared_memory;
      continue;
    }
    udp_socket s{first, 0, 0, 0};
    lines >> s.port >> s.receive_buffer >> s.send_buffer;
    // Port 0: a socket Fast DDS made and never bound.
    if (s.port != 0) {
      d.sockets.push_back(s);
    }
  }
  return d;
}

struct socket_case
{
  const char * name;
  std::string rtps;
  std::string transports;
  bool network;
  // Every socket on 127.0.0.1; otherwise at least one on all interfaces.
  bool all_on_loopback;
  bool shared_memory;
  int receive_buffer;  // of every socket bound to a port of the domain; 0: not checked
};

}  // namespace

// The profile's whitelist, its transports and its buffer sizes reach the sockets, through the
// transports that hold reception until the participant has started; loopback mode stays itself.
TEST(profiles, SocketsAreThoseTheProfileAsksFor)
{
  // A domain whose ports lie below the ephemeral range, where no socket of another kind can bind.
  const uint32_t domain = 1 + static_cast<uint32_t>(getpid()) % 90;
  const std::string buffers =
    "<sendSocketBufferSize>1048576</sendSocketBufferSize>"
    "<listenSocketBufferSize>1048576</listenSocketBufferSize>";
  // The kernel reports twice the size asked for; ours is 4 MiB.
  const std::vector<socket_case> cases = {
    {"whitelist, shared memory off, descriptor buffers", only_loopback_udp, loopback_udp, true,
     true, false, 2 * 1048576},
    {"builtin transports kept, participant buffers", buffers, "", true, false, true, 2 * 1048576},
    {"builtin transports kept, no buffers given", "", "", true, false, true, 2 * 4194304},
    {"loopback mode ignores the whitelist profile's buffers", only_loopback_udp, loopback_udp,
     false, true, false, 2 * 4194304},
    {"loopback mode ignores the builtin transports", buffers, "", false, true, false, 2 * 4194304},
  };
  int index = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file =
      write_profile("sockets" + std::to_string(index++), domain, c.rtps, c.transports);
    const auto options = with_profiles(domain, c.network, {file});
    const described d =
      parse(in_child([&](std::ostream & out) { describe_participant(options, out); }));
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_FALSE(d.sockets.empty());
    bool any_off_loopback = false;
    for (const auto & s : d.sockets) {
      any_off_loopback = any_off_loopback || s.address != "127.0.0.1";
      // The reception sockets: the participant's discovery and data ports.
      const bool domain_port = s.port >= static_cast<int>(metatraffic_port(domain, 0)) &&
                               s.port < static_cast<int>(metatraffic_port(domain, 4));
      if (c.receive_buffer != 0 && domain_port) {
        EXPECT_EQ(s.receive_buffer, c.receive_buffer) << s.address << ':' << s.port;
      }
    }
    EXPECT_EQ(!any_off_loopback, c.all_on_loopback);
    EXPECT_EQ(d.shared_memory, c.shared_memory);
  }
}

namespace
{

// The QoS of the writers another participant discovers, by topic.
struct writers_seen : fdds::DomainParticipantListener
{
  struct seen
  {
    int32_t deadline_s;
    bool reliable;
  };
  void on_publisher_discovery(
    fdds::DomainParticipant *, eprosima::fastrtps::rtps::WriterDiscoveryInfo && info) override
  {
    std::lock_guard<std::mutex> lock(mutex);
    topics[info.info.topicName().to_string()] = seen{
      info.info.m_qos.m_deadline.period.seconds,
      info.info.m_qos.m_reliability.kind == fdds::RELIABLE_RELIABILITY_QOS};
  }
  size_t count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return topics.size();
  }
  std::mutex mutex;
  std::map<std::string, seen> topics;
};

const std::string writer_profiles =
  "<data_writer profile_name=\"/named\"><qos>"
  "<reliability><kind>BEST_EFFORT</kind></reliability>"
  "<deadline><period><sec>3</sec></period></deadline></qos></data_writer>"
  "<data_writer profile_name=\"default writer\" is_default_profile=\"true\"><qos>"
  "<deadline><period><sec>5</sec></period></deadline></qos>"
  "<historyMemoryPolicy>DYNAMIC_REUSABLE</historyMemoryPolicy></data_writer>";

mw::Publication * probe_writer(mw::Participant & participant, const std::string & dds_topic)
{
  return new mw::Publication(
    participant, new mw::SerializedDataType("probe::dds_::Probe_"), dds_topic, mw::ros_default_qos);
}

}  // namespace

// A writer starts from the profile named after its ROS topic, else from the default writer
// profile; the ROS QoS still go over them (reliable, as asked, over the profile's best effort),
// as rmw_fastrtps puts them; loopback mode takes neither.
TEST(profiles, TopicNamedProfileShowsInTheDiscoveredQos)
{
  const uint32_t domain = own_domain(1);
  const std::string file =
    write_profile("writers", domain, only_loopback_udp, loopback_udp, writer_profiles);
  for (const bool network : {true, false}) {
    SCOPED_TRACE(network ? "network" : "loopback");
    const std::string text = in_child([&](std::ostream & out) {
      writers_seen seen;
      mw::participant_options observer_options;
      observer_options.domain_id = domain;
      mw::Participant observer(observer_options);
      observer.get().set_listener(&seen, fdds::StatusMask::none());
      mw::Participant robot(with_profiles(domain, network, {file}));
      std::unique_ptr<mw::Publication> named(probe_writer(robot, "rt/named"));
      std::unique_ptr<mw::Publication> other(probe_writer(robot, "rt/other"));
      const auto until = steady_clock::now() + std::chrono::seconds(20);
      while (seen.count() < 2 && steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(20));
      }
      std::lock_guard<std::mutex> lock(seen.mutex);
      for (const auto & [topic, qos] : seen.topics) {
        out << topic << ' ' << qos.deadline_s << ' ' << qos.reliable << '\n';
      }
      observer.get().set_listener(nullptr);
    });
    // Fast DDS's infinite deadline has 0x7fffffff seconds.
    const std::string infinite = std::to_string(0x7fffffff);
    EXPECT_EQ(
      text, network ? "rt/named 3 1\nrt/other 5 1\n"
                    : "rt/named " + infinite + " 1\nrt/other " + infinite + " 1\n");
  }
}

// RMW_FASTRTPS_USE_QOS_FROM_XML=1 leaves the profile's history memory policy to the writer;
// without it the writer's payloads grow with the samples, as ours do.
TEST(profiles, QosFromXmlKeepsTheProfilesMiddlewareSettings)
{
  const uint32_t domain = own_domain(2);
  const std::string file =
    write_profile("memory", domain, only_loopback_udp, loopback_udp, writer_profiles);
  for (const bool from_xml : {true, false}) {
    SCOPED_TRACE(from_xml ? "from XML" : "ours");
    const std::string text = in_child([&](std::ostream & out) {
      mw::Participant robot(with_profiles(domain, true, {file}, from_xml));
      std::unique_ptr<mw::Publication> writer(probe_writer(robot, "rt/other"));
      out << writer->writer_qos().endpoint().history_memory_policy;
    });
    EXPECT_EQ(
      text, std::to_string(
              from_xml ? eprosima::fastrtps::rtps::DYNAMIC_REUSABLE_MEMORY_MODE
                       : eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE));
  }
}

// A file that does not parse is refused before any participant exists, with Fast DDS's reason
// and the file's name; loopback mode only says that it ignores it.
TEST(profiles, BrokenProfileIsRefusedWithFastDdsReason)
{
  const uint32_t domain = own_domain(3);
  struct broken_case
  {
    const char * name;
    std::string text;  // the file's contents; empty: no file at all
    const char * reason;
  };
  const std::vector<broken_case> cases = {
    {"not well formed", "<profiles><participant profile_name=\"x\"><rtps></participant>",
     "Error opening"},
    {"unknown element",
     "<profiles><participant profile_name=\"x\"><rtps><bogus>1</bogus>"
     "</rtps></participant></profiles>",
     "Invalid element found into 'rtpsParticipantAttributesType'. Name: bogus"},
    {"missing", "", "Error opening"},
  };
  int index = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = remembered(
      ::testing::TempDir() + "broken_" + std::to_string(getpid()) + "_" + std::to_string(index++));
    if (!c.text.empty()) {
      std::ofstream(path) << c.text;
    }
    const std::string network = in_child([&](std::ostream & out) {
      out << mw::configuration_notes(with_profiles(domain, true, {path})).size();
    });
    EXPECT_EQ(network.rfind("error: cannot use the Fast DDS profiles in " + path + ": ", 0), 0u)
      << network;
    EXPECT_NE(network.find(c.reason), std::string::npos) << network;
    const std::string participant = in_child([&](std::ostream & out) {
      mw::Participant p(with_profiles(domain, true, {path}));
      out << "made";
    });
    EXPECT_EQ(participant.rfind("error: cannot use the Fast DDS profiles", 0), 0u) << participant;

    const std::string loopback = in_child([&](std::ostream & out) {
      for (const auto & note : mw::configuration_notes(with_profiles(domain, false, {path}))) {
        out << note << '\n';
      }
      mw::Participant p(with_profiles(domain, false, {path}));
      out << "made";
    });
    EXPECT_EQ(
      loopback, "loopback mode ignores the Fast DDS profiles in " + path +
                  " (they apply with --network)\nmade");
  }
}

// ROS_LOCALHOST_ONLY=1 keeps loopback with --network: the profile is ignored, and so said.
TEST(profiles, LocalhostOnlyKeepsLoopbackDespiteTheNetwork)
{
  const uint32_t domain = own_domain(4);
  const std::string file = write_profile("localhost", domain, "");
  auto options = with_profiles(domain, true, {file});
  options.environment->localhost_only = true;
  const std::string text = in_child([&](std::ostream & out) {
    for (const auto & note : mw::configuration_notes(options)) {
      out << note << '\n';
    }
    describe_participant(options, out);
  });
  EXPECT_EQ(
    text.rfind(
      "ROS_LOCALHOST_ONLY=1: staying on loopback (127.0.0.1) despite --network\n"
      "loopback mode ignores the Fast DDS profiles in " +
        file + " (they apply with --network)\n",
      0),
    0u)
    << text;
  const described d = parse(text.substr(text.find("--network)\n") + 11));
  ASSERT_FALSE(d.sockets.empty());
  for (const auto & s : d.sockets) {
    EXPECT_EQ(s.address, "127.0.0.1");
  }
  EXPECT_FALSE(d.shared_memory);
}

// With ROS_DISCOVERY_SERVER, a --network participant whose profile names no locators (only a
// whitelist of 127.0.0.1) is the server's client: it meets a loopback client through the server
// and listens at no multicast port.
TEST(profiles, NetworkClientOfTheServerUsesNoMulticast)
{
  SKIP_WITHOUT_SERVER();
  discovery_server server(own_server_port(3));
  ASSERT_TRUE(server.running());
  // Below the ephemeral range, so that only a multicast reception socket can take its port.
  const uint32_t domain = 1 + (static_cast<uint32_t>(getpid()) + 5) % 90;
  const std::string path =
    remembered(::testing::TempDir() + "profile_" + std::to_string(getpid()) + "_client.xml");
  std::ofstream(path) << "<profiles><transport_descriptors>" << loopback_udp
                      << "</transport_descriptors><participant profile_name=\"robot\" "
                         "is_default_profile=\"true\"><rtps>"
                      << only_loopback_udp << "</rtps></participant></profiles>";
  const std::string text = in_child([&](std::ostream & out) {
    auto robot_options = with_profiles(domain, true, {path});
    robot_options.environment->discovery_servers = server.address();
    auto laptop_options = with_profiles(domain, false, {});
    laptop_options.environment->discovery_servers = server.address();
    mw::Participant robot(robot_options);
    mw::Participant laptop(laptop_options);
    std::unique_ptr<mw::Publication> writer(probe_writer(robot, "rt/through_server"));
    mw::Subscription reader(
      laptop, new mw::SerializedDataType("probe::dds_::Probe_"), "rt/through_server",
      mw::ros_default_qos);
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (reader.matched_publications() == 0 && steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    out << "matched " << reader.matched_publications() << '\n';
    for (const auto & s : udp_sockets()) {
      if (s.port == static_cast<int>(7400 + 250 * domain)) {
        out << "multicast port bound\n";
      }
    }
  });
  EXPECT_EQ(text, "matched 1\n");
}
