#include "core_middleware/data_types.hpp"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "fastcdr/exceptions/Exception.h"

namespace core_middleware
{

namespace
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using eprosima::fastrtps::rtps::SerializedPayload_t;

thread_local std::string deserialize_failure;
// Fast DDS deserializes a sample in the thread that takes it.
thread_local bool taking_serialized = false;

const char * const refused = "refused by the type support";

}  // namespace

const message_type_support_callbacks_t & callbacks_of(const rosidl_message_type_support_t * handle)
{
  if (handle == nullptr || handle->data == nullptr) {
    throw std::invalid_argument("type-support handle without a callbacks record");
  }
  return *static_cast<const message_type_support_callbacks_t *>(handle->data);
}

std::string dds_type_name(const message_type_support_callbacks_t & callbacks)
{
  std::string name = callbacks.message_namespace_;
  if (!name.empty()) {
    name += "::";
  }
  return name + "dds_::" + callbacks.message_name_ + "_";
}

message::message(const core_introspection::type_description & type)
: type_(type),
  data_(
    new std::max_align_t[(type.size() + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)])
{
  type_.init(data_.get());
}

message::~message() { type_.fini(data_.get()); }

CallbacksDataType::CallbacksDataType(const message_type & type) : type_(type)
{
  setName(dds_type_name(*type.callbacks).c_str());
  char bounds = 0;
  const size_t max_size = type.callbacks->max_serialized_size(bounds);
  bounded_ = (bounds & ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE) != 0;
  plain_ = bounds == ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE;
  // For an unbounded type this is the size with every sequence empty: the payload pools start
  // there and grow with the samples.
  m_typeSize = static_cast<uint32_t>((encapsulation_size + max_size + 3) & ~size_t{3});
  m_isGetKeyDefined = false;
  auto_fill_type_object(false);
  auto_fill_type_information(false);
}

bool CallbacksDataType::serialize(void * data, SerializedPayload_t * payload)
{
  try {
    FastBuffer buffer(reinterpret_cast<char *>(payload->data), payload->max_size);
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    if (!type_.callbacks->cdr_serialize(data, cdr)) {
      return false;
    }
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    payload->encapsulation = CDR_LE;
    return true;
  } catch (const eprosima::fastcdr::exception::Exception &) {
    return false;
  }
}

bool CallbacksDataType::deserialize(SerializedPayload_t * payload, void * data)
{
  if (taking_serialized) {
    auto & sample = *static_cast<serialized_sample *>(data);
    sample.bytes.assign(payload->data, payload->data + payload->length);
    return true;
  }
  return deserialize_sample(
    *type_.callbacks, payload->data, payload->length, data, deserialize_failure);
}

std::function<uint32_t()> CallbacksDataType::getSerializedSizeProvider(void * data)
{
  return [this, data]() {
    return static_cast<uint32_t>(encapsulation_size + type_.callbacks->get_serialized_size(data));
  };
}

void * CallbacksDataType::createData()
{
  void * data = ::operator new (type_.storage.size(), std::align_val_t{alignof(std::max_align_t)});
  type_.storage.init(data);
  return data;
}

void CallbacksDataType::deleteData(void * data)
{
  type_.storage.fini(data);
  ::operator delete (data, std::align_val_t{alignof(std::max_align_t)});
}

bool deserialize_sample(
  const message_type_support_callbacks_t & callbacks, const uint8_t * bytes, size_t length,
  void * message, std::string & failure)
{
  // Plain CDR in either byte order; parameter lists and the XCDR2 forms are not what a ROS 2
  // message is sent as.
  if (length < encapsulation_size) {
    failure = "sample shorter than its encapsulation header";
    return false;
  }
  if (bytes[0] != 0 || (bytes[1] != CDR_BE && bytes[1] != CDR_LE)) {
    failure = "not a plain CDR sample";
    return false;
  }
  try {
    FastBuffer buffer(reinterpret_cast<char *>(const_cast<uint8_t *>(bytes)), length);
    Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
    cdr.read_encapsulation();
    if (callbacks.cdr_deserialize(cdr, message)) {
      return true;
    }
    failure = refused;
  } catch (const std::exception & e) {  // Fast-CDR's exceptions among them
    failure = e.what();
  }
  if (failure.empty()) {
    failure = refused;
  }
  return false;
}

std::string take_deserialize_failure() { return std::exchange(deserialize_failure, {}); }

serialized_take::serialized_take() : outer_(std::exchange(taking_serialized, true)) {}

serialized_take::~serialized_take() { taking_serialized = outer_; }

SerializedDataType::SerializedDataType(const std::string & dds_type_name)
{
  setName(dds_type_name.c_str());
  m_typeSize = 64;  // grows with the samples
  m_isGetKeyDefined = false;
  auto_fill_type_object(false);
  auto_fill_type_information(false);
}

bool SerializedDataType::serialize(void * data, SerializedPayload_t * payload)
{
  const auto & sample = *static_cast<const serialized_sample *>(data);
  if (sample.bytes.size() > payload->max_size) {
    return false;
  }
  std::memcpy(payload->data, sample.bytes.data(), sample.bytes.size());
  payload->length = static_cast<uint32_t>(sample.bytes.size());
  payload->encapsulation =
    (sample.bytes.size() >= 2 && sample.bytes[1] == CDR_BE) ? CDR_BE : CDR_LE;
  return true;
}

bool SerializedDataType::deserialize(SerializedPayload_t * payload, void * data)
{
  auto & sample = *static_cast<serialized_sample *>(data);
  sample.bytes.assign(payload->data, payload->data + payload->length);
  return true;
}

std::function<uint32_t()> SerializedDataType::getSerializedSizeProvider(void * data)
{
  return [data]() {
    return static_cast<uint32_t>(static_cast<const serialized_sample *>(data)->bytes.size());
  };
}

}  // namespace core_middleware
