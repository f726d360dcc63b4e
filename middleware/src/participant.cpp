#include "core_middleware/participant.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configured_participant.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/node_graph.hpp"
#include "fastdds/dds/domain/DomainParticipantFactory.hpp"
#include "fastdds/dds/domain/qos/DomainParticipantQos.hpp"

namespace core_middleware
{

namespace
{

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;

// Above this, the domain's ports pass the end of the UDP port range.
constexpr uint32_t max_domain_id = 232;

// What a settled discovery waits for. Our answer to a peer, and its endpoints after it, take
// milliseconds on one machine; the quiet period lets a burst of them finish.
constexpr auto settle_quiet = std::chrono::milliseconds(200);
constexpr auto settle_least = std::chrono::milliseconds(250);
// A participant with no endpoint at all is taken as complete after this.
constexpr auto endpoint_answer_time = std::chrono::milliseconds(500);
constexpr auto settle_poll = std::chrono::milliseconds(10);

std::string bytes_text(const rtps::octet * bytes, size_t size)
{
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
    text += (text.empty() ? "" : ".") + std::string(byte);
  }
  return text;
}

std::string prefix_text(const rtps::GuidPrefix_t & prefix)
{
  return bytes_text(prefix.value, rtps::GuidPrefix_t::size);
}

// The 16 bytes of a GUID as ROS 2 tools show a GID: "01.0f.3a....".
std::string guid_text(const rtps::GUID_t & guid)
{
  return prefix_text(guid.guidPrefix) + "." +
         bytes_text(guid.entityId.value, rtps::EntityId_t::size);
}

template <typename T>
std::string text_of(const T & value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

endpoint_qos qos_of(
  const eprosima::fastdds::dds::ReliabilityQosPolicy & reliability,
  const eprosima::fastdds::dds::DurabilityQosPolicy & durability)
{
  endpoint_qos qos;
  qos.reliable = reliability.kind == dds::RELIABLE_RELIABILITY_QOS;
  qos.transient_local = durability.kind != dds::VOLATILE_DURABILITY_QOS;
  qos.depth = 0;  // discovery does not tell the history depth
  return qos;
}

// Whether two data types read and write the same memory: the same callbacks record, or both the
// serialized bytes.
bool carry_alike(const dds::TopicDataType & a, const dds::TopicDataType & b)
{
  const auto * ca = dynamic_cast<const CallbacksDataType *>(&a);
  const auto * cb = dynamic_cast<const CallbacksDataType *>(&b);
  if (ca != nullptr || cb != nullptr) {
    return ca != nullptr && cb != nullptr && ca->type().callbacks == cb->type().callbacks;
  }
  return dynamic_cast<const SerializedDataType *>(&a) != nullptr &&
         dynamic_cast<const SerializedDataType *>(&b) != nullptr;
}

bool is_name_token_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::optional<uint32_t> domain_from_environment()
{
  const char * text = std::getenv("ROS_DOMAIN_ID");
  if (text == nullptr || *text == '\0') {
    return 0u;
  }
  char * end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(*text)) || value > max_domain_id) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string dds_topic_name(const std::string & ros_topic)
{
  return "rt" + (ros_topic.empty() || ros_topic[0] != '/' ? "/" + ros_topic : ros_topic);
}

std::string ros_topic_name(const std::string & dds_topic)
{
  if (dds_topic.rfind("rt/", 0) != 0) {
    return "";
  }
  return dds_topic.substr(2);
}

std::string ros_type_name(const std::string & dds_type)
{
  const std::string marker = "::dds_::";
  const size_t at = dds_type.find(marker);
  if (
    at == std::string::npos || dds_type.size() < at + marker.size() + 2 || dds_type.back() != '_') {
    return "";
  }
  std::string name = dds_type.substr(0, at);
  for (size_t p = name.find("::"); p != std::string::npos; p = name.find("::", p + 1)) {
    name.replace(p, 2, "/");
  }
  const std::string type = dds_type.substr(at + marker.size());
  return name + "/" + type.substr(0, type.size() - 1);
}

std::optional<std::string> normalize_topic_name(const std::string & name)
{
  std::string absolute = (!name.empty() && name[0] == '/') ? name : "/" + name;
  if (absolute.size() < 2 || absolute.back() == '/') {
    return std::nullopt;
  }
  bool token_start = true;
  for (size_t i = 1; i < absolute.size(); ++i) {
    const char c = absolute[i];
    if (c == '/') {
      if (token_start) {
        return std::nullopt;
      }
      token_start = true;
    } else if (token_start ? !is_name_token_start(c) : !is_name_char(c)) {
      return std::nullopt;
    } else {
      token_start = false;
    }
  }
  return absolute;
}

Participant::Participant(const participant_options & options)
{
  auto gate = std::make_shared<reception_gate>();
  participant_setup setup = configured_participant(options, gate);
  // ROS 2 nodes tell their enclave in the participant's user data.
  setup.qos.user_data().data_vec(enclave_user_data());
  profiles_ = setup.profiles;
  participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(
    options.domain_id, setup.qos, this, dds::StatusMask::none());
  // Reception has started (or creation failed): hand over what arrived meanwhile.
  gate->open();
  if (participant_ == nullptr) {
    throw std::runtime_error(
      "cannot create a participant in domain " + std::to_string(options.domain_id));
  }
  {
    std::lock_guard<std::mutex> lock(discovery_mutex_);
    own_prefix_ = prefix_text(participant_->guid().guidPrefix);
  }
  try {
    graph_ = std::make_unique<NodeGraph>(*this, options.node_name, options.read_nodes);
  } catch (...) {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
    throw;
  }
}

Participant::~Participant()
{
  graph_.reset();
  participant_->set_listener(nullptr);
  participant_->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
}

dds::Topic & Participant::topic(const std::string & dds_topic, dds::TopicDataType * type)
{
  std::unique_ptr<dds::TopicDataType> offered(type);
  const std::string type_name = offered->getName();
  std::lock_guard<std::mutex> lock(topics_mutex_);
  // Fast DDS keeps one data type per name in a participant and gives it to every topic of that
  // name: a second one that reads other memory (the other language's messages) must not share it.
  const auto registered = types_.find(type_name);
  if (registered == types_.end()) {
    dds::TypeSupport support(offered.release());
    if (support.register_type(participant_) != ReturnCode_t::RETCODE_OK) {
      throw std::runtime_error("cannot register type " + type_name);
    }
    types_.emplace(type_name, support.get());
  } else if (!carry_alike(*registered->second, *offered)) {
    throw std::runtime_error(
      "type " + type_name + " is already carried by another type support in this participant");
  }
  const auto found = topics_.find(dds_topic);
  if (found != topics_.end()) {
    if (found->second->get_type_name() != type_name) {
      throw std::runtime_error(
        "topic " + dds_topic + " is already used with type " + found->second->get_type_name());
    }
    return *found->second;
  }
  dds::Topic * topic = participant_->create_topic(dds_topic, type_name, dds::TOPIC_QOS_DEFAULT);
  if (topic == nullptr) {
    throw std::runtime_error("cannot create topic " + dds_topic);
  }
  topics_.emplace(dds_topic, topic);
  return *topic;
}

std::vector<discovered_endpoint> Participant::discovered_endpoints() const
{
  std::lock_guard<std::mutex> lock(discovery_mutex_);
  std::vector<discovered_endpoint> all;
  for (const auto & entry : endpoints_) {
    all.push_back(entry.second);
  }
  return all;
}

std::vector<discovered_endpoint> Participant::endpoints_on(const std::string & dds_topic) const
{
  std::lock_guard<std::mutex> lock(discovery_mutex_);
  std::vector<discovered_endpoint> found;
  for (const auto & entry : endpoints_) {
    if (entry.second.topic == dds_topic) {
      found.push_back(entry.second);
    }
  }
  return found;
}

std::vector<discovered_participant> Participant::discovered_participants() const
{
  std::lock_guard<std::mutex> lock(discovery_mutex_);
  std::vector<discovered_participant> all;
  for (const auto & entry : participants_) {
    all.push_back(entry.second);
  }
  return all;
}

bool Participant::wait_until_settled(
  std::chrono::steady_clock::time_point deadline, const std::atomic<bool> * stop) const
{
  const auto settled = [this](std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(discovery_mutex_);
    if (now - created_ < settle_least || now - last_change_ < settle_quiet) {
      return false;
    }
    for (const auto & entry : progress_) {
      if (
        entry.first != own_prefix_ && !entry.second.has_endpoints &&
        now - entry.second.found < endpoint_answer_time) {
        return false;
      }
    }
    return true;
  };
  while (!settled(std::chrono::steady_clock::now())) {
    if ((stop != nullptr && stop->load()) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(settle_poll);
  }
  return true;
}

template <class ProxyData>
void Participant::remember(const ProxyData & data, bool removed, bool is_writer)
{
  const std::string guid = guid_text(data.guid());
  std::lock_guard<std::mutex> lock(discovery_mutex_);
  last_change_ = std::chrono::steady_clock::now();
  if (removed) {
    endpoints_.erase(guid);
    return;
  }
  progress_[prefix_text(data.guid().guidPrefix)].has_endpoints = true;
  endpoints_[guid] = discovered_endpoint{
    guid, data.topicName().to_string(), data.typeName().to_string(),
    qos_of(data.m_qos.m_reliability, data.m_qos.m_durability), is_writer};
}

void Participant::on_publisher_discovery(
  dds::DomainParticipant *, rtps::WriterDiscoveryInfo && info)
{
  remember(info.info, info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER, true);
}

void Participant::on_subscriber_discovery(
  dds::DomainParticipant *, rtps::ReaderDiscoveryInfo && info)
{
  remember(info.info, info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER, false);
}

void Participant::on_participant_discovery(
  dds::DomainParticipant *, rtps::ParticipantDiscoveryInfo && info)
{
  const std::string guid = guid_text(info.info.m_guid);
  const std::string prefix = prefix_text(info.info.m_guid.guidPrefix);
  std::lock_guard<std::mutex> lock(discovery_mutex_);
  const auto now = std::chrono::steady_clock::now();
  last_change_ = now;
  if (
    info.status != rtps::ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT &&
    info.status != rtps::ParticipantDiscoveryInfo::CHANGED_QOS_PARTICIPANT) {
    participants_.erase(guid);
    progress_.erase(prefix);
    return;
  }
  progress_.emplace(prefix, participant_progress{now, false});
  discovered_participant p{guid, {}, {}};
  const auto add = [](std::vector<std::string> & to, const auto & locators) {
    for (const auto & locator : locators) {
      to.push_back(text_of(locator));
    }
  };
  add(p.locators, info.info.metatraffic_locators.unicast);
  add(p.locators, info.info.default_locators.unicast);
  add(p.multicast_locators, info.info.metatraffic_locators.multicast);
  add(p.multicast_locators, info.info.default_locators.multicast);
  participants_[guid] = std::move(p);
}

}  // namespace core_middleware
