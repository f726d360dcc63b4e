// Fast-CDR type support of the discovery messages for the C++ message classes: Gid, the 24 bytes
// of an entity's GUID and padding, NodeEntitiesInfo, a node and the GIDs of its readers and
// writers, and ParticipantEntitiesInfo, a participant's GID and its nodes.
#include <cstdint>
#include <string>
#include <vector>

#include "rmw_dds_common/msg/detail/gid__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rmw_dds_common/msg/detail/node_entities_info__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rmw_dds_common/msg/detail/participant_entities_info__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_fastrtps_cpp/identifier.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support_decl.hpp"

namespace
{

using eprosima::fastcdr::Cdr;
using rmw_dds_common::msg::Gid;
using rmw_dds_common::msg::NodeEntitiesInfo;
using rmw_dds_common::msg::ParticipantEntitiesInfo;

// The bound of the node's namespace and name strings (string<=256).
constexpr size_t name_bound = 256;
constexpr size_t gid_size = 24;

size_t pad(size_t pos, size_t width) { return (width - pos % width) % width; }

size_t string_size(size_t pos, size_t length) { return pad(pos, 4) + 4 + length + 1; }

bool write_bounded(Cdr & cdr, const std::string & s)
{
  if (s.size() > name_bound) {
    return false;
  }
  cdr << s;
  return true;
}

bool read_bounded(Cdr & cdr, std::string & s)
{
  cdr >> s;
  return s.size() <= name_bound;
}

// Elements are read one by one rather than after a resize to the count: a count larger than
// the sample fails at the buffer's end, having allocated only for the elements really there.
template <class T>
bool read_sequence(Cdr & cdr, std::vector<T> & items)
{
  uint32_t count = 0;
  cdr >> count;
  items.clear();
  for (uint32_t i = 0; i < count; ++i) {
    items.emplace_back();
    if (!rmw_dds_common::msg::typesupport_fastrtps_cpp::cdr_deserialize(cdr, items.back())) {
      return false;
    }
  }
  return true;
}

template <class T>
bool write_sequence(Cdr & cdr, const std::vector<T> & items)
{
  cdr << static_cast<uint32_t>(items.size());
  for (const auto & item : items) {
    if (!rmw_dds_common::msg::typesupport_fastrtps_cpp::cdr_serialize(item, cdr)) {
      return false;
    }
  }
  return true;
}

size_t gids_size(size_t pos, size_t count) { return pad(pos, 4) + 4 + count * gid_size; }

}  // namespace

namespace rmw_dds_common
{
namespace msg
{
namespace typesupport_fastrtps_cpp
{

bool cdr_serialize(const Gid & m, Cdr & cdr)
{
  cdr.serializeArray(m.data.data(), m.data.size());
  return true;
}

bool cdr_deserialize(Cdr & cdr, Gid & m)
{
  cdr.deserializeArray(m.data.data(), m.data.size());
  return true;
}

size_t get_serialized_size(const Gid &, size_t) { return gid_size; }

size_t max_serialized_size_Gid(bool & full_bounded, bool & is_plain, size_t)
{
  full_bounded = true;
  is_plain = true;
  return gid_size;
}

bool cdr_serialize(const NodeEntitiesInfo & m, Cdr & cdr)
{
  return write_bounded(cdr, m.node_namespace) && write_bounded(cdr, m.node_name) &&
         write_sequence(cdr, m.reader_gid_seq) && write_sequence(cdr, m.writer_gid_seq);
}

bool cdr_deserialize(Cdr & cdr, NodeEntitiesInfo & m)
{
  return read_bounded(cdr, m.node_namespace) && read_bounded(cdr, m.node_name) &&
         read_sequence(cdr, m.reader_gid_seq) && read_sequence(cdr, m.writer_gid_seq);
}

size_t get_serialized_size(const NodeEntitiesInfo & m, size_t current_alignment)
{
  size_t pos = current_alignment;
  pos += string_size(pos, m.node_namespace.size());
  pos += string_size(pos, m.node_name.size());
  pos += gids_size(pos, m.reader_gid_seq.size());
  pos += gids_size(pos, m.writer_gid_seq.size());
  return pos - current_alignment;
}

size_t max_serialized_size_NodeEntitiesInfo(
  bool & full_bounded, bool & is_plain, size_t current_alignment)
{
  // The GID sequences are unbounded: the figure is that of full names and no GIDs.
  full_bounded = false;
  is_plain = false;
  size_t pos = current_alignment;
  pos += string_size(pos, name_bound);
  pos += string_size(pos, name_bound);
  pos += gids_size(pos, 0);
  pos += gids_size(pos, 0);
  return pos - current_alignment;
}

bool cdr_serialize(const ParticipantEntitiesInfo & m, Cdr & cdr)
{
  return cdr_serialize(m.gid, cdr) && write_sequence(cdr, m.node_entities_info_seq);
}

bool cdr_deserialize(Cdr & cdr, ParticipantEntitiesInfo & m)
{
  return cdr_deserialize(cdr, m.gid) && read_sequence(cdr, m.node_entities_info_seq);
}

size_t get_serialized_size(const ParticipantEntitiesInfo & m, size_t current_alignment)
{
  size_t pos = current_alignment + gid_size;
  pos += pad(pos, 4) + 4;
  for (const auto & node : m.node_entities_info_seq) {
    pos += get_serialized_size(node, pos);
  }
  return pos - current_alignment;
}

size_t max_serialized_size_ParticipantEntitiesInfo(
  bool & full_bounded, bool & is_plain, size_t current_alignment)
{
  // An unbounded sequence of nodes: the figure is that of a participant without nodes.
  full_bounded = false;
  is_plain = false;
  const size_t pos = current_alignment + gid_size;
  return gid_size + pad(pos, 4) + 4;
}

}  // namespace typesupport_fastrtps_cpp
}  // namespace msg
}  // namespace rmw_dds_common

namespace
{

namespace ts = rmw_dds_common::msg::typesupport_fastrtps_cpp;

// The untyped entries of a callbacks record over the typed functions of T.
template <class T, size_t (*MaxSize)(bool &, bool &, size_t)>
struct record_entries
{
  static bool serialize(const void * m, Cdr & cdr)
  {
    return ts::cdr_serialize(*static_cast<const T *>(m), cdr);
  }
  static bool deserialize(Cdr & cdr, void * m)
  {
    return ts::cdr_deserialize(cdr, *static_cast<T *>(m));
  }
  static uint32_t size(const void * m)
  {
    return static_cast<uint32_t>(ts::get_serialized_size(*static_cast<const T *>(m), 0));
  }
  static size_t max_size(char & bounds_info)
  {
    bool bounded;
    bool plain;
    const size_t size = MaxSize(bounded, plain, 0);
    bounds_info = plain     ? ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE
                  : bounded ? ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE
                            : ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;
    return size;
  }
  static constexpr message_type_support_callbacks_t callbacks(const char * name)
  {
    return {"rmw_dds_common::msg", name, serialize, deserialize, size, max_size};
  }
};

using gid_entries = record_entries<Gid, ts::max_serialized_size_Gid>;
using node_entries = record_entries<NodeEntitiesInfo, ts::max_serialized_size_NodeEntitiesInfo>;
using participant_entries =
  record_entries<ParticipantEntitiesInfo, ts::max_serialized_size_ParticipantEntitiesInfo>;

constexpr message_type_support_callbacks_t gid_callbacks = gid_entries::callbacks("Gid");
constexpr message_type_support_callbacks_t node_callbacks =
  node_entries::callbacks("NodeEntitiesInfo");
constexpr message_type_support_callbacks_t participant_callbacks =
  participant_entries::callbacks("ParticipantEntitiesInfo");

// The identifier is a pointer of another library, known only at load.
rosidl_message_type_support_t gid_handle = {
  nullptr, &gid_callbacks, get_message_typesupport_handle_function};
rosidl_message_type_support_t node_handle = {
  nullptr, &node_callbacks, get_message_typesupport_handle_function};
rosidl_message_type_support_t participant_handle = {
  nullptr, &participant_callbacks, get_message_typesupport_handle_function};

const bool handles_identified = []() {
  for (auto * handle : {&gid_handle, &node_handle, &participant_handle}) {
    handle->typesupport_identifier = rosidl_typesupport_fastrtps_cpp::typesupport_identifier;
  }
  return true;
}();

}  // namespace

namespace rosidl_typesupport_fastrtps_cpp
{

template <>
const rosidl_message_type_support_t * get_message_type_support_handle<Gid>()
{
  return &gid_handle;
}

template <>
const rosidl_message_type_support_t * get_message_type_support_handle<NodeEntitiesInfo>()
{
  return &node_handle;
}

template <>
const rosidl_message_type_support_t * get_message_type_support_handle<ParticipantEntitiesInfo>()
{
  return &participant_handle;
}

}  // namespace rosidl_typesupport_fastrtps_cpp

extern "C" {

const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__Gid()
{
  return &gid_handle;
}

const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__NodeEntitiesInfo()
{
  return &node_handle;
}

const rosidl_message_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo()
{
  return &participant_handle;
}

}  // extern "C"
