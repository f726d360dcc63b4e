// Fast DDS topic data types: one made from a callbacks record, and one that carries the
// serialized bytes of any type unread.
#ifndef CORE_MIDDLEWARE__DATA_TYPES_HPP_
#define CORE_MIDDLEWARE__DATA_TYPES_HPP_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core_middleware/message_type.hpp"
#include "fastdds/dds/topic/TopicDataType.hpp"

namespace core_middleware
{

// The CDR encapsulation header of little-endian plain CDR, which every sample starts with.
constexpr size_t encapsulation_size = 4;

// What the record's serialize, deserialize, size and maximum-size entries make of a sample, as the
// ROS 2 middleware layer for Fast DDS does: the encapsulation header, then the message. Within a
// serialized_take in the taking thread, a sample is handed over as its bytes instead.
class CallbacksDataType : public eprosima::fastdds::dds::TopicDataType
{
public:
  explicit CallbacksDataType(const message_type & type);

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override;
  // A sample that the record refuses (false or an exception) is not taken; the reason is kept
  // for the reader, see last_deserialize_failure().
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override;
  void * createData() override;
  void deleteData(void * data) override;
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override { return false; }
  bool is_bounded() const override { return bounded_; }
  bool is_plain() const override { return plain_; }

  const message_type & type() const { return type_; }

private:
  message_type type_;
  bool bounded_;
  bool plain_;
};

// Reads one sample (encapsulation header and message) through the record; false with the reason
// in `failure` when the header is not plain CDR or the record refuses the message.
bool deserialize_sample(
  const message_type_support_callbacks_t & callbacks, const uint8_t * bytes, size_t length,
  void * message, std::string & failure);

// Why the last deserialize in this thread refused its sample, or empty; take_deserialize_failure
// reads and clears it. Samples are deserialized in the thread that takes them.
std::string take_deserialize_failure();

// A sample as it travelled: the encapsulation header and the serialized message.
struct serialized_sample
{
  std::vector<uint8_t> bytes;
};

// While one lives, a take in this thread from a reader of a CallbacksDataType fills the
// serialized_sample given in place of a message with the sample's bytes, undecoded. A participant
// keeps one data type per name, so a reader that wants the bytes of a type (a service client,
// before it knows a reply is its own) must share the typed one that the participant's writers of
// that type use. Scopes nest.
class serialized_take
{
public:
  serialized_take();
  ~serialized_take();
  serialized_take(const serialized_take &) = delete;
  serialized_take & operator=(const serialized_take &) = delete;

private:
  bool outer_;
};

// Carries serialized_sample under any DDS type name, without decoding it: for tools that count,
// store or forward samples of types they need not understand.
class SerializedDataType : public eprosima::fastdds::dds::TopicDataType
{
public:
  explicit SerializedDataType(const std::string & dds_type_name);

  bool serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override;
  void * createData() override { return new serialized_sample(); }
  void deleteData(void * data) override { delete static_cast<serialized_sample *>(data); }
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override { return false; }
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__DATA_TYPES_HPP_
