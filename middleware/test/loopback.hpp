// Participants on loopback in a domain and on topics of this test process's own, and the message
// types of the tests, made from type-support handles.
#ifndef LOOPBACK_HPP_
#define LOOPBACK_HPP_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/participant.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "test_domain.hpp"

namespace loopback
{

// The one place where the tests make a message type: the record of a Fast-CDR handle, and the
// memory of a message as the introspection handle of the same language describes it.
inline core_middleware::message_type message_type_of(
  const rosidl_message_type_support_t * fastrtps,
  const rosidl_message_type_support_t * introspection)
{
  return core_middleware::message_type{
    &core_middleware::callbacks_of(fastrtps), core_introspection::type_description(introspection)};
}

// A message as a sample travels: the encapsulation header, then what the record writes.
inline std::vector<uint8_t> serialized(
  const core_middleware::message_type & type, const void * message,
  eprosima::fastcdr::Cdr::Endianness order = eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS)
{
  std::vector<char> buffer(
    core_middleware::encapsulation_size + type.callbacks->get_serialized_size(message));
  eprosima::fastcdr::FastBuffer fast(buffer.data(), buffer.size());
  eprosima::fastcdr::Cdr cdr(fast, order, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  EXPECT_TRUE(type.callbacks->cdr_serialize(message, cdr));
  EXPECT_EQ(cdr.getSerializedDataLength(), buffer.size());
  return std::vector<uint8_t>(buffer.begin(), buffer.end());
}

// Which in-memory form a message takes: the C structs or the C++ classes.
enum class side { c, cpp };

inline const char * name_of(side s) { return s == side::c ? "c" : "cpp"; }

inline void wait_for_match(core_middleware::Publication & pub, core_middleware::Subscription & sub)
{
  ASSERT_TRUE(pub.wait_for_subscriptions(1, steady_clock::now() + wait_limit, nullptr));
  const auto until = steady_clock::now() + wait_limit;
  while (sub.matched_publications() == 0 && steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(sub.matched_publications(), 0u);
}

// Sending and receiving participants for each side, and one that sends raw bytes, shared by a
// suite's tests. A participant carries a type for one side only, as a process would.
class participants : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    for (int s = 0; s < 2; ++s) {
      senders_[s] = std::make_unique<core_middleware::Participant>(options("sender"));
      receivers_[s] = std::make_unique<core_middleware::Participant>(options("receiver"));
    }
    raw_sender_ = std::make_unique<core_middleware::Participant>(options("raw sender"));
  }
  static void TearDownTestSuite()
  {
    for (int s = 0; s < 2; ++s) {
      senders_[s].reset();
      receivers_[s].reset();
    }
    raw_sender_.reset();
  }

  static core_middleware::Participant & sender(side s) { return *senders_[index(s)]; }
  static core_middleware::Participant & receiver(side s) { return *receivers_[index(s)]; }
  static core_middleware::Participant & raw_sender() { return *raw_sender_; }

  static int index(side s) { return s == side::c ? 0 : 1; }

  static inline std::unique_ptr<core_middleware::Participant> senders_[2];
  static inline std::unique_ptr<core_middleware::Participant> receivers_[2];
  static inline std::unique_ptr<core_middleware::Participant> raw_sender_;
};

}  // namespace loopback

#endif  // LOOPBACK_HPP_
