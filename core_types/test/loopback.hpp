// Two participants on loopback in a domain and on topics of this test process's own.
#ifndef LOOPBACK_HPP_
#define LOOPBACK_HPP_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "test_domain.hpp"

namespace loopback
{

// A message as a sample travels: the encapsulation header, then what the record writes.
inline std::vector<uint8_t> serialized(
  const core_types::sided_type & type, const void * message,
  eprosima::fastcdr::Cdr::Endianness order = eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS)
{
  std::vector<char> buffer(
    core_middleware::encapsulation_size + type.middleware.callbacks->get_serialized_size(message));
  eprosima::fastcdr::FastBuffer fast(buffer.data(), buffer.size());
  eprosima::fastcdr::Cdr cdr(fast, order, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  type.middleware.callbacks->cdr_serialize(message, cdr);
  return std::vector<uint8_t>(buffer.begin(), buffer.end());
}

inline const char * name_of(core_types::side s) { return s == core_types::side::c ? "c" : "cpp"; }

// Sending and receiving participants for each side, and one that sends raw bytes, shared by a
// suite's tests. A participant carries a type for one side only, as a process would.
class two_participants : public ::testing::Test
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

  static core_middleware::Participant & sender(core_types::side s) { return *senders_[index(s)]; }
  static core_middleware::Participant & receiver(core_types::side s)
  {
    return *receivers_[index(s)];
  }
  static core_middleware::Participant & raw_sender() { return *raw_sender_; }

  static void wait_for_match(
    core_middleware::Publication & pub, core_middleware::Subscription & sub)
  {
    ASSERT_TRUE(pub.wait_for_subscriptions(1, steady_clock::now() + wait_limit, nullptr));
    const auto until = steady_clock::now() + wait_limit;
    while (sub.matched_publications() == 0 && steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(sub.matched_publications(), 0u);
  }

  static int index(core_types::side s) { return s == core_types::side::c ? 0 : 1; }

  static inline std::unique_ptr<core_middleware::Participant> senders_[2];
  static inline std::unique_ptr<core_middleware::Participant> receivers_[2];
  static inline std::unique_ptr<core_middleware::Participant> raw_sender_;
};

}  // namespace loopback

#endif  // LOOPBACK_HPP_
