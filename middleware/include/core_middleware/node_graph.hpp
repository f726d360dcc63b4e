// The ROS 2 node graph: how a participant announces its node on ros_discovery_info as ROS 2
// Humble processes do, and what the others announce there.
#ifndef CORE_MIDDLEWARE__NODE_GRAPH_HPP_
#define CORE_MIDDLEWARE__NODE_GRAPH_HPP_

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "fastdds/dds/domain/DomainParticipant.hpp"
#include "fastdds/dds/publisher/DataWriter.hpp"
#include "fastdds/dds/publisher/Publisher.hpp"
#include "fastdds/dds/subscriber/DataReader.hpp"
#include "fastdds/dds/subscriber/DataReaderListener.hpp"
#include "fastdds/dds/subscriber/Subscriber.hpp"
#include "fastdds/rtps/common/Guid.h"

namespace core_middleware
{

class Participant;

// Not a ROS topic: no "rt/" prefix.
constexpr const char * discovery_info_topic = "ros_discovery_info";

// The participant user data of a ROS 2 Humble process in the root enclave.
std::vector<unsigned char> enclave_user_data();

// What ROS 2 tools name an endpoint's node when its participant announces no nodes at all, and
// when its participant announces nodes but none of them holds the endpoint.
constexpr const char * bare_dds_app = "_CREATED_BY_BARE_DDS_APP_";
constexpr const char * node_name_unknown = "_NODE_NAME_UNKNOWN_";
constexpr const char * node_namespace_unknown = "_NODE_NAMESPACE_UNKNOWN_";

// A node as its participant announces it; endpoints by GUID text ("01.0f.....").
struct graph_node
{
  std::string node_namespace;
  std::string name;
  std::string participant;  // the participant's GUID text
  std::set<std::string> readers;
  std::set<std::string> writers;
};

// "/name" in the root namespace, "/ns/name" in another.
std::string full_node_name(const std::string & node_namespace, const std::string & name);

// The text of a GUID, as discovery reports endpoints; and the GID that ROS 2 Humble tools show
// for it: the 16 bytes of the GUID and 8 zero bytes.
std::string guid_text_of(const eprosima::fastrtps::rtps::GUID_t & guid);
std::string gid_text(const std::string & guid_text);

// Announces the participant's one node with the participant's readers and writers, again
// whenever they change, and keeps the latest announcement of every other participant when asked
// to read them. Reliable, transient local, keep last 1: a participant that joins later still
// gets it.
class NodeGraph : private eprosima::fastdds::dds::DataReaderListener
{
public:
  // An empty node name announces nothing (the participant shows as a bare DDS application).
  // Without `read`, nodes() holds only its own node and owner_of() knows only its own endpoints.
  // Throws std::runtime_error when Fast DDS refuses the topic, the writer or the reader.
  NodeGraph(Participant & participant, const std::string & node_name, bool read);
  ~NodeGraph() override;
  NodeGraph(const NodeGraph &) = delete;
  NodeGraph & operator=(const NodeGraph &) = delete;

  // The participant's own endpoints, which the announcement lists.
  void add_endpoint(const eprosima::fastrtps::rtps::GUID_t & guid, bool is_writer);
  void remove_endpoint(const eprosima::fastrtps::rtps::GUID_t & guid);

  // The nodes that the participants alive now announced last, this one's own first when it has
  // one.
  std::vector<graph_node> nodes() const;
  // The namespace and name of the node holding this endpoint (ROS 2's placeholders when none
  // announces it).
  std::pair<std::string, std::string> owner_of(const std::string & endpoint_guid) const;

  // Whether every participant with an announcement writer that discovery found has been heard:
  // announcements follow discovery by a round trip. True when not reading.
  bool heard_every_announcer() const;

  const std::string & own_participant() const { return own_participant_; }

private:
  void on_data_available(eprosima::fastdds::dds::DataReader * reader) override;
  void announce();  // with own_mutex_ held
  void release();

  Participant & participant_;
  std::string own_participant_;
  eprosima::fastdds::dds::Publisher * publisher_ = nullptr;
  eprosima::fastdds::dds::DataWriter * writer_ = nullptr;
  eprosima::fastdds::dds::Subscriber * subscriber_ = nullptr;
  eprosima::fastdds::dds::DataReader * reader_ = nullptr;

  mutable std::mutex own_mutex_;
  graph_node own_;
  // The same endpoints by GUID, whether each is a writer.
  std::map<eprosima::fastrtps::rtps::GUID_t, bool> own_endpoints_;
  bool announcing_;

  mutable std::mutex announced_mutex_;
  // By participant GUID text: the nodes of its latest announcement.
  std::map<std::string, std::vector<graph_node>> announced_;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__NODE_GRAPH_HPP_
