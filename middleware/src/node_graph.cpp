#include "core_middleware/node_graph.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core_middleware/participant.hpp"
#include "fastdds/dds/publisher/qos/DataWriterQos.hpp"
#include "fastdds/dds/subscriber/SampleInfo.hpp"
#include "fastdds/dds/subscriber/qos/DataReaderQos.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"

extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();
extern "C" const rosidl_message_type_support_t *
rosidl_typesupport_introspection_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();

namespace core_middleware
{

namespace
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using rmw_dds_common::msg::Gid;
using rmw_dds_common::msg::NodeEntitiesInfo;
using rmw_dds_common::msg::ParticipantEntitiesInfo;

constexpr size_t guid_size = rtps::GuidPrefix_t::size + rtps::EntityId_t::size;
// Enough for every participant of a crowded domain to be kept until it is taken.
constexpr int32_t announcements_kept = 256;

std::string bytes_text(const unsigned char * bytes, size_t size)
{
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
    text += (i == 0 ? "" : ".") + std::string(byte);
  }
  return text;
}

// The GUID bytes of a GID, as discovery names endpoints.
std::string gid_guid_text(const Gid & gid) { return bytes_text(gid.data.data(), guid_size); }

Gid gid_of(const rtps::GUID_t & guid)
{
  Gid gid;
  gid.data.fill(0);
  std::copy(
    guid.guidPrefix.value, guid.guidPrefix.value + rtps::GuidPrefix_t::size, gid.data.begin());
  std::copy(
    guid.entityId.value, guid.entityId.value + rtps::EntityId_t::size,
    gid.data.begin() + rtps::GuidPrefix_t::size);
  return gid;
}

// The participant of an endpoint: the endpoint's GUID prefix with the participant's entity id.
std::string participant_of(const std::string & endpoint_guid)
{
  const std::string prefix_text = endpoint_guid.substr(0, rtps::GuidPrefix_t::size * 3 - 1);
  return prefix_text + "." + bytes_text(rtps::c_EntityId_RTPSParticipant.value, 4);
}

message_type entities_info_type()
{
  return message_type{
    &callbacks_of(
      rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo()),
    core_introspection::type_description(
      rosidl_typesupport_introspection_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo())};
}

template <typename Qos>
void announcement_qos(Qos & qos, int32_t depth)
{
  qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
  qos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = depth;
  qos.endpoint().history_memory_policy = rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

}  // namespace

std::vector<unsigned char> enclave_user_data()
{
  const std::string text = "enclave=/;";
  return {text.begin(), text.end()};
}

std::string full_node_name(const std::string & node_namespace, const std::string & name)
{
  if (node_namespace.empty() || node_namespace == "/") {
    return "/" + name;
  }
  return node_namespace + "/" + name;
}

std::string guid_text_of(const rtps::GUID_t & guid)
{
  const Gid gid = gid_of(guid);
  return gid_guid_text(gid);
}

std::string gid_text(const std::string & guid_text)
{
  std::string text = guid_text;
  for (size_t i = guid_size; i < Gid().data.size(); ++i) {
    text += ".00";
  }
  return text;
}

NodeGraph::NodeGraph(Participant & participant, const std::string & node_name, bool read)
: participant_(participant),
  own_participant_(guid_text_of(participant.get().guid())),
  announcing_(!node_name.empty())
{
  own_.node_namespace = "/";
  own_.name = node_name;
  own_.participant = own_participant_;
  if (!read && !announcing_) {
    return;
  }
  auto & dds_participant = participant.get();
  try {
    dds::Topic & topic =
      participant.topic(discovery_info_topic, new CallbacksDataType(entities_info_type()));
    if (read) {
      subscriber_ = dds_participant.create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
      if (subscriber_ == nullptr) {
        throw std::runtime_error("cannot create a subscriber for ros_discovery_info");
      }
      dds::DataReaderQos reader_qos = subscriber_->get_default_datareader_qos();
      announcement_qos(reader_qos, announcements_kept);
      reader_ =
        subscriber_->create_datareader(&topic, reader_qos, this, dds::StatusMask::data_available());
      if (reader_ == nullptr) {
        throw std::runtime_error("cannot create a reader for ros_discovery_info");
      }
    }
    if (announcing_) {
      publisher_ = dds_participant.create_publisher(dds::PUBLISHER_QOS_DEFAULT);
      if (publisher_ == nullptr) {
        throw std::runtime_error("cannot create a publisher for ros_discovery_info");
      }
      dds::DataWriterQos writer_qos = publisher_->get_default_datawriter_qos();
      announcement_qos(writer_qos, 1);
      writer_ = publisher_->create_datawriter(&topic, writer_qos);
      if (writer_ == nullptr) {
        throw std::runtime_error("cannot create a writer for ros_discovery_info");
      }
      std::lock_guard<std::mutex> lock(own_mutex_);
      announce();
    }
  } catch (...) {
    release();
    throw;
  }
}

NodeGraph::~NodeGraph() { release(); }

void NodeGraph::release()
{
  auto & dds_participant = participant_.get();
  if (reader_ != nullptr) {
    reader_->set_listener(nullptr);
    subscriber_->delete_datareader(reader_);
    reader_ = nullptr;
  }
  if (subscriber_ != nullptr) {
    dds_participant.delete_subscriber(subscriber_);
    subscriber_ = nullptr;
  }
  if (writer_ != nullptr) {
    publisher_->delete_datawriter(writer_);
    writer_ = nullptr;
  }
  if (publisher_ != nullptr) {
    dds_participant.delete_publisher(publisher_);
    publisher_ = nullptr;
  }
}

void NodeGraph::add_endpoint(const rtps::GUID_t & guid, bool is_writer)
{
  std::lock_guard<std::mutex> lock(own_mutex_);
  (is_writer ? own_.writers : own_.readers).insert(guid_text_of(guid));
  own_endpoints_[guid] = is_writer;
  announce();
}

void NodeGraph::remove_endpoint(const rtps::GUID_t & guid)
{
  const std::string text = guid_text_of(guid);
  std::lock_guard<std::mutex> lock(own_mutex_);
  own_.writers.erase(text);
  own_.readers.erase(text);
  if (own_endpoints_.erase(guid) > 0) {
    announce();
  }
}

void NodeGraph::announce()
{
  if (writer_ == nullptr) {
    return;
  }
  ParticipantEntitiesInfo info;
  info.gid = gid_of(participant_.get().guid());
  NodeEntitiesInfo node;
  node.node_namespace = own_.node_namespace;
  node.node_name = own_.name;
  for (const auto & [guid, is_writer] : own_endpoints_) {
    (is_writer ? node.writer_gid_seq : node.reader_gid_seq).push_back(gid_of(guid));
  }
  info.node_entities_info_seq.push_back(std::move(node));
  writer_->write(&info);
}

void NodeGraph::on_data_available(dds::DataReader * reader)
{
  ParticipantEntitiesInfo info;
  dds::SampleInfo sample;
  while (reader->take_next_sample(&info, &sample) == ReturnCode_t::RETCODE_OK) {
    // A malformed announcement is not taken; another process's fault is no line of ours.
    take_deserialize_failure();
    if (!sample.valid_data) {
      continue;
    }
    const std::string participant = gid_guid_text(info.gid);
    if (participant == own_participant_) {
      continue;
    }
    std::vector<graph_node> nodes;
    for (const auto & node : info.node_entities_info_seq) {
      graph_node entry{node.node_namespace, node.node_name, participant, {}, {}};
      for (const auto & gid : node.reader_gid_seq) {
        entry.readers.insert(gid_guid_text(gid));
      }
      for (const auto & gid : node.writer_gid_seq) {
        entry.writers.insert(gid_guid_text(gid));
      }
      nodes.push_back(std::move(entry));
    }
    std::lock_guard<std::mutex> lock(announced_mutex_);
    announced_[participant] = std::move(nodes);
  }
  take_deserialize_failure();
}

std::vector<graph_node> NodeGraph::nodes() const
{
  std::vector<graph_node> all;
  {
    std::lock_guard<std::mutex> lock(own_mutex_);
    if (announcing_) {
      all.push_back(own_);
    }
  }
  std::set<std::string> alive;
  for (const auto & p : participant_.discovered_participants()) {
    alive.insert(p.guid);
  }
  std::lock_guard<std::mutex> lock(announced_mutex_);
  for (const auto & [participant, nodes] : announced_) {
    if (alive.count(participant) != 0) {
      all.insert(all.end(), nodes.begin(), nodes.end());
    }
  }
  return all;
}

bool NodeGraph::heard_every_announcer() const
{
  if (reader_ == nullptr) {
    return true;
  }
  const auto writers = participant_.endpoints_on(discovery_info_topic);
  std::lock_guard<std::mutex> lock(announced_mutex_);
  for (const auto & e : writers) {
    const std::string participant = participant_of(e.guid);
    if (e.is_writer && participant != own_participant_ && announced_.count(participant) == 0) {
      return false;
    }
  }
  return true;
}

std::pair<std::string, std::string> NodeGraph::owner_of(const std::string & endpoint_guid) const
{
  const std::string participant = participant_of(endpoint_guid);
  bool announced = false;
  for (const auto & node : nodes()) {
    if (node.participant != participant) {
      continue;
    }
    announced = true;
    if (node.readers.count(endpoint_guid) != 0 || node.writers.count(endpoint_guid) != 0) {
      return {node.node_namespace, node.name};
    }
  }
  if (!announced) {
    std::lock_guard<std::mutex> lock(announced_mutex_);
    announced = announced_.count(participant) != 0;
  }
  if (announced) {
    return {node_namespace_unknown, node_name_unknown};
  }
  return {bare_dds_app, bare_dds_app};
}

}  // namespace core_middleware
