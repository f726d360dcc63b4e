// core/srv/DynamicParam as a service over Fast DDS on loopback, through the service records of
// both sides.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cdr_test_support/stderr_capture.hpp"
#include "core/srv/dynamic_param.h"
#include "core/srv/dynamic_param.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/service.hpp"
#include "loopback.hpp"
#include "rosidl_runtime_c/primitives_sequence_functions.h"
#include "rosidl_runtime_c/string_functions.h"

// Tests a request/response service end to end in C and C++ message form, with clients and servers
// in separate roles, in one shared participant, and with replies that are corrupt, out of order or
// undeliverable. A tag runs through the exchange: request_of derives the request fields from it,
// write_request stores them in the message of the chosen side, and the server answers with
// reply_to of the tag it read back. Comparing the received reason with reply_to of the sent tag
// therefore shows whether a client got its own reply. Tests either let server_thread answer in the
// background or step a ServiceServer by hand where the order of events matters.
#define DECLARE_MESSAGE_GETTER(TYPESUPPORT, TYPE)  \
  extern "C" const rosidl_message_type_support_t * \
    rosidl_typesupport_##TYPESUPPORT##__get_message_type_support_handle__core__srv__##TYPE();

// Each use pastes its two arguments into one C symbol name, so the first must be a type support
// name and the second a message name exactly as the generated libraries export them; a mismatch
// appears only at link time.
DECLARE_MESSAGE_GETTER(introspection_c, DynamicParam_Request)
DECLARE_MESSAGE_GETTER(introspection_c, DynamicParam_Response)
DECLARE_MESSAGE_GETTER(introspection_cpp, DynamicParam_Request)
DECLARE_MESSAGE_GETTER(introspection_cpp, DynamicParam_Response)

extern "C" const rosidl_service_type_support_t *
rosidl_typesupport_fastrtps_c__get_service_type_support_handle__core__srv__DynamicParam();
extern "C" const rosidl_service_type_support_t *
rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__core__srv__DynamicParam();

namespace
{

namespace mw = core_middleware;
using loopback::name_of;
using loopback::side;
using loopback::steady_clock;
using loopback::wait_limit;

// The request and response as the service record of a side gives them. Lives as long as the
// process: messages and data types refer to its storage.
const mw::service_type & dynamic_param(side s)
{
  // Joins two sources for one side: the service handle yields the message type supports used for
  // transport, and the introspection handles are passed along to message_type_of for the same two
  // messages. All three arguments must belong to the same side.
  const auto make = [](
                      const rosidl_service_type_support_t * service,
                      const rosidl_message_type_support_t * request,
                      const rosidl_message_type_support_t * response) {
    // The pair holds the request first and the response second, matching the order of the handles
    // below.
    const auto messages = mw::service_messages_of(service);
    return mw::service_type{
      loopback::message_type_of(messages.first, request),
      loopback::message_type_of(messages.second, response)};
  };
  // Function-local statics are initialised once even when several threads arrive together, which
  // matters because server and client threads call this function too. The first call builds both
  // sides, whichever was asked for.
  static const mw::service_type c = make(
    rosidl_typesupport_fastrtps_c__get_service_type_support_handle__core__srv__DynamicParam(),
    rosidl_typesupport_introspection_c__get_message_type_support_handle__core__srv__DynamicParam_Request(),
    rosidl_typesupport_introspection_c__get_message_type_support_handle__core__srv__DynamicParam_Response());
  static const mw::service_type cpp = make(
    rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__core__srv__DynamicParam(),
    rosidl_typesupport_introspection_cpp__get_message_type_support_handle__core__srv__DynamicParam_Request(),
    rosidl_typesupport_introspection_cpp__get_message_type_support_handle__core__srv__DynamicParam_Response());
  return s == side::c ? c : cpp;
}

// What the tests put in a request: a tag that the reply names, and a sequence and an array.
struct request_fields
{
  // Travels in int_1 and is the only field the reply depends on.
  int32_t tag;
  std::vector<uint8_t> motor_ids;
  // Element 7 of values_1; the other elements are neither set nor compared by the tests.
  float values_1_last;
};

request_fields request_of(int32_t tag)
{
  // Tag 42 gives motor ids {42, 12, 255} and the float 21.0. Halves of such small integers are
  // exact in a float, so tests may compare with plain equality. The cast keeps only the low byte:
  // tag 1000 gives 232 as its first id.
  return {tag, {static_cast<uint8_t>(tag), 12, 255}, 0.5f * static_cast<float>(tag)};
}

// The pointer must refer to a request message of the given side, since the cast is unchecked. The
// function returns void because a failing ASSERT returns from the function it stands in; that ends
// only this helper, not the calling test.
void write_request(const request_fields & from, side s, void * to)
{
  if (s == side::cpp) {
    auto & r = *static_cast<core::srv::DynamicParam_Request *>(to);
    r.int_1 = from.tag;
    r.robot_motor_ids = from.motor_ids;
    r.values_1[7] = from.values_1_last;
    return;
  }
  auto & r = *static_cast<core__srv__DynamicParam_Request *>(to);
  r.int_1 = from.tag;
  // Request messages are reused for several calls, so the array of the previous call is released
  // before init allocates a new one; init alone would overwrite the pointer and leak it.
  rosidl_runtime_c__uint8__Sequence__fini(&r.robot_motor_ids);
  // Init also sets the sequence size, so the copy below needs only to fill the elements.
  ASSERT_TRUE(rosidl_runtime_c__uint8__Sequence__init(&r.robot_motor_ids, from.motor_ids.size()));
  std::copy(from.motor_ids.begin(), from.motor_ids.end(), r.robot_motor_ids.data);
  r.values_1[7] = from.values_1_last;
}

// Copies the fields out, so the result stays valid when the message is overwritten by the next
// take.
request_fields read_request(side s, const void * from)
{
  if (s == side::cpp) {
    const auto & r = *static_cast<const core::srv::DynamicParam_Request *>(from);
    return {r.int_1, r.robot_motor_ids, r.values_1[7]};
  }
  const auto & r = *static_cast<const core__srv__DynamicParam_Request *>(from);
  return {
    r.int_1,
    std::vector<uint8_t>(r.robot_motor_ids.data, r.robot_motor_ids.data + r.robot_motor_ids.size),
    r.values_1[7]};
}

struct reply_fields
{
  bool success;
  std::string reason;
};

// Tag 42 gives the reason "applied 42". Server and tests both call this, so the expected text has
// one definition.
reply_fields reply_to(int32_t tag) { return {true, "applied " + std::to_string(tag)}; }

void write_reply(const reply_fields & from, side s, void * to)
{
  if (s == side::cpp) {
    auto & r = *static_cast<core::srv::DynamicParam_Response *>(to);
    r.success = from.success;
    r.reason = from.reason;
    return;
  }
  auto & r = *static_cast<core__srv__DynamicParam_Response *>(to);
  r.success = from.success;
  // Assign copies the text into the message's own string and replaces what an earlier reply left
  // there, so one response message can serve many replies.
  ASSERT_TRUE(rosidl_runtime_c__String__assign(&r.reason, from.reason.c_str()));
}

reply_fields read_reply(side s, const void * from)
{
  if (s == side::cpp) {
    const auto & r = *static_cast<const core::srv::DynamicParam_Response *>(from);
    return {r.success, r.reason};
  }
  const auto & r = *static_cast<const core__srv__DynamicParam_Response *>(from);
  // Built from data and size, not up to the first terminator, so a wrong length on the wire would
  // show in the comparison.
  return {r.success, std::string(r.reason.data, r.reason.size)};
}

// Answers `count` requests, each with reply_to(its tag), and keeps what they carried.
class server_thread
{
public:
  // The thread starts in the constructor body, when all members exist; it uses server_ and
  // requests_ through this, so the object must stay in place until join.
  server_thread(mw::Participant & participant, side s, const std::string & name, size_t count)
  : server_(participant, dynamic_param(s), name)
  {
    thread_ = std::thread([this, s, count]() {
      mw::message request(dynamic_param(s).request.storage);
      mw::message response(dynamic_param(s).response.storage);
      // One deadline for the whole run, not one per request. It bounds how long a test whose
      // client failed early waits in join for requests that never come.
      const auto until = steady_clock::now() + 3 * wait_limit;
      while (requests_.size() < count) {
        // The header filled by take_request identifies the request and must be handed to
        // send_reply for that same request.
        mw::request_header header;
        if (!server_.take_request(request.get(), header, until, nullptr)) {
          return;
        }
        requests_.push_back(read_request(s, request.get()));
        // The reply is made from the tag as it was read from the wire, so a request damaged on the
        // way also shows up in the client's reply.
        write_reply(reply_to(requests_.back().tag), s, response.get());
        server_.send_reply(header, response.get());
      }
      // Gives the last reply up to ten seconds to be acknowledged before the thread ends, as the
      // owner may destroy server_ right after join.
      server_.wait_for_acknowledgments(std::chrono::seconds(10));
    });
  }
  // Joining here covers tests that leave early through a failed ASSERT: destroying a thread that
  // is still joinable would terminate the process.
  ~server_thread() { join(); }

  // What the requests carried, once every one was answered.
  const std::vector<request_fields> & join()
  {
    // Lets a test call join and the destructor call it again. The vector has no lock, so it may be
    // read only through this function, after the thread has ended.
    if (thread_.joinable()) {
      thread_.join();
    }
    return requests_;
  }

private:
  mw::ServiceServer server_;
  std::vector<request_fields> requests_;
  std::thread thread_;
};

struct pairing
{
  side client;
  side server;
};

// Client and server may use different languages here because each gets its participant from the
// fixture, through sender and receiver.
class pairings : public loopback::participants, public ::testing::WithParamInterface<pairing>
{};

TEST_P(pairings, CallGetsItsReplyAndTheServerItsRequestWithEveryFieldEqual)
{
  const auto [client_side, server_side] = GetParam();
  const std::string name = loopback::unique_name("dynamic_param");
  mw::ServiceClient client(sender(client_side), dynamic_param(client_side), name);
  mw::message request(dynamic_param(client_side).request.storage);
  write_request(request_of(42), client_side, request.get());
  mw::message response(dynamic_param(client_side).response.storage);

  // The server starts after the client was built, so the call has to succeed although no server
  // existed when the client was created. A count of 1 makes the thread finish after this request.
  server_thread server(receiver(server_side), server_side, name, 1);
  ASSERT_TRUE(
    client.call(request.get(), response.get(), steady_clock::now() + wait_limit, nullptr));
  const auto requests = server.join();

  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].tag, 42);
  EXPECT_EQ(requests[0].motor_ids, request_of(42).motor_ids);
  EXPECT_EQ(requests[0].values_1_last, request_of(42).values_1_last);
  const auto reply = read_reply(client_side, response.get());
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(reply.reason, "applied 42");
}

INSTANTIATE_TEST_SUITE_P(
  ClientAndServerSides, pairings,
  ::testing::Values(
    pairing{side::c, side::c}, pairing{side::c, side::cpp}, pairing{side::cpp, side::c},
    pairing{side::cpp, side::cpp}),
  [](const auto & info) {
    return std::string(name_of(info.param.client)) + "_client_" + name_of(info.param.server) +
           "_server";
  });

class one_participant : public ::testing::TestWithParam<side>
{};

// The server's replies and the clients' replies share one data type in the participant, and
// each client still takes only the replies to its own requests.
TEST_P(one_participant, ServesItsOwnTwoClientsEachTheirOwnReplies)
{
  constexpr int calls = 10;
  const side s = GetParam();
  mw::Participant participant(loopback::options("client and server"));
  const std::string name = loopback::unique_name("dynamic_param_own");
  // Expects the requests of both clients together, 20 in all, so the thread ends by itself only if
  // every call arrives.
  server_thread server(participant, s, name, 2 * calls);

  std::unique_ptr<mw::ServiceClient> clients[2];
  for (auto & client : clients) {
    ASSERT_NO_THROW(
      client = std::make_unique<mw::ServiceClient>(participant, dynamic_param(s), name));
  }
  std::atomic<int> answered[2] = {{0}, {0}};
  std::vector<std::thread> threads;
  for (int id = 0; id < 2; ++id) {
    // The id is captured by value because the loop changes it while the threads run; everything
    // else is captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, id]() {
      mw::ServiceClient & client = *clients[id];
      mw::message request(dynamic_param(s).request.storage);
      mw::message response(dynamic_param(s).response.storage);
      for (int i = 0; i < calls; ++i) {
        // Client 0 sends tags 1000 to 1009 and client 1 sends 2000 to 2009. The ranges do not
        // overlap, so a reply delivered to the wrong client has a different reason and leaves its
        // counter short of 10.
        const int32_t tag = 1000 * (id + 1) + i;
        write_request(request_of(tag), s, request.get());
        if (!client.call(
              request.get(), response.get(), steady_clock::now() + wait_limit, nullptr)) {
          // Stops at the first failed call, so a broken service costs one wait per client instead
          // of ten.
          return;
        }
        if (read_reply(s, response.get()).reason == reply_to(tag).reason) {
          ++answered[id];
        }
      }
    });
  }
  for (auto & t : threads) {
    t.join();
  }
  EXPECT_EQ(answered[0].load(), calls);
  EXPECT_EQ(answered[1].load(), calls);
  EXPECT_EQ(server.join().size(), 2u * calls);
}

INSTANTIATE_TEST_SUITE_P(
  BothSides, one_participant, ::testing::Values(side::c, side::cpp),
  [](const auto & info) { return std::string(name_of(info.param)); });

class mixed_sides : public ::testing::TestWithParam<pairing>
{};

// Fast DDS gives every topic of a type name the data type registered first under it: the other
// side's client would be handed messages of the wrong language.
TEST_P(mixed_sides, ClientOfTheOtherSideInTheServersParticipantIsRefused)
{
  const auto [client_side, server_side] = GetParam();
  mw::Participant participant(loopback::options("mixed sides"));
  const std::string name = loopback::unique_name("dynamic_param_mixed");
  // The server must be created first: its registration is the one that the client then conflicts
  // with.
  mw::ServiceServer server(participant, dynamic_param(server_side), name);
  try {
    mw::ServiceClient client(participant, dynamic_param(client_side), name);
    FAIL() << "a client of the other side was accepted";
  } catch (const std::runtime_error & e) {
    EXPECT_STREQ(
      e.what(),
      "type core::srv::dds_::DynamicParam_Request_ is already carried by another type support in "
      "this participant");
  }
}

INSTANTIATE_TEST_SUITE_P(
  ClientAndServerSides, mixed_sides,
  ::testing::Values(pairing{side::c, side::cpp}, pairing{side::cpp, side::c}),
  [](const auto & info) {
    return std::string(name_of(info.param.client)) + "_client_" + name_of(info.param.server) +
           "_server";
  });

class replies : public loopback::participants, public ::testing::WithParamInterface<side>
{};

// A reply that its client cannot read is dropped with its line, and the client goes on to wait
// for a good one.
TEST_P(replies, CorruptReplyIsDroppedWithItsLineAndTheNextOneTaken)
{
  const side s = GetParam();
  const std::string name = loopback::unique_name("dynamic_param_corrupt_reply");
  mw::ServiceClient client(sender(s), dynamic_param(s), name);
  mw::ServiceServer server(receiver(s), dynamic_param(s), name);
  const auto until = steady_clock::now() + wait_limit;
  // Before the raw writer exists, so that the writer it waits for is the server's.
  ASSERT_TRUE(client.wait_for_server(until, nullptr));
  // Writes ready-made bytes on the reply topic, bypassing the server's serialization. Topic name
  // and type name must equal those of the real reply, or the client's reader would not match this
  // writer.
  mw::Publication raw(
    raw_sender(),
    new mw::SerializedDataType(mw::dds_type_name(*dynamic_param(s).response.callbacks)),
    mw::reply_topic_name(name), mw::ros_default_qos);
  // Without a matched reader the corrupt sample could be sent before anyone listens, and the test
  // would pass over the case it is meant to cover.
  ASSERT_TRUE(raw.wait_for_subscriptions(1, until, nullptr));

  mw::message request(dynamic_param(s).request.storage);
  write_request(request_of(7), s, request.get());
  const auto sequence = client.send_request(request.get());
  ASSERT_TRUE(sequence);
  mw::message taken(dynamic_param(s).request.storage);
  mw::request_header header;
  ASSERT_TRUE(server.take_request(taken.get(), header, until, nullptr));
  // A reason whose length passes the end of the sample, sent before the server's own reply.
  mw::serialized_sample corrupt{
    {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x61}};
  eprosima::fastrtps::rtps::WriteParams params;
  // Ties the corrupt sample to the pending request just as a real reply would be, so that it is a
  // candidate for this client's wait and not a reply to someone else.
  params.related_sample_identity(header.identity);
  ASSERT_TRUE(raw.publish(&corrupt, params));
  // Waiting for the acknowledgment puts the corrupt sample at the reader before the good reply is
  // sent; the two come from different writers, so sending order alone would not settle it.
  ASSERT_TRUE(raw.wait_for_acknowledgments(std::chrono::seconds(20)));
  mw::message response(dynamic_param(s).response.storage);
  write_reply(reply_to(7), s, response.get());
  ASSERT_EQ(server.send_reply(header, response.get()), mw::reply_outcome::sent);

  mw::message received(dynamic_param(s).response.storage);
  // Capture starts only now, just around take_reply, so the line has to be written while the
  // client takes the reply.
  cdr_test::stderr_capture err;
  const bool replied = client.take_reply(*sequence, received.get(), until, nullptr);
  const std::string lines = err.text();
  ASSERT_TRUE(replied) << lines;
  EXPECT_EQ(read_reply(s, received.get()).reason, reply_to(7).reason);
  EXPECT_NE(
    lines.find("dropped a sample on " + mw::reply_topic_name(name) + ": "), std::string::npos)
    << lines;
}

// A reply that comes before the one waited for is kept for its own wait.
TEST_P(replies, ReplyToALaterRequestIsKeptForItsOwnWait)
{
  const side s = GetParam();
  const std::string name = loopback::unique_name("dynamic_param_order");
  mw::ServiceClient client(sender(s), dynamic_param(s), name);
  mw::ServiceServer server(receiver(s), dynamic_param(s), name);
  const auto until = steady_clock::now() + wait_limit;
  ASSERT_TRUE(client.wait_for_server(until, nullptr));

  mw::message request(dynamic_param(s).request.storage);
  write_request(request_of(1), s, request.get());
  const auto first = client.send_request(request.get());
  // The same message is refilled after the first send, which relies on send_request being done
  // with it on return.
  write_request(request_of(2), s, request.get());
  const auto second = client.send_request(request.get());
  ASSERT_TRUE(first && second);
  mw::request_header headers[2];
  mw::message taken(dynamic_param(s).request.storage);
  for (auto & header : headers) {
    // Fills headers in the order of sending: headers[0] belongs to tag 1 and headers[1] to tag 2.
    ASSERT_TRUE(server.take_request(taken.get(), header, until, nullptr));
  }
  mw::message response(dynamic_param(s).response.storage);
  // Answers in reverse: index 1 sends "applied 2" first, then index 0 sends "applied 1". Each
  // reply is acknowledged before the next, so the later request's reply is already at the client
  // when it waits for the first.
  for (int i : {1, 0}) {
    write_reply(reply_to(i + 1), s, response.get());
    ASSERT_EQ(server.send_reply(headers[i], response.get()), mw::reply_outcome::sent);
    ASSERT_TRUE(server.wait_for_acknowledgments(std::chrono::seconds(20)));
  }

  mw::message received(dynamic_param(s).response.storage);
  // This wait has to pass over "applied 2" without losing it, because the second wait below has no
  // other reply to find.
  ASSERT_TRUE(client.take_reply(*first, received.get(), until, nullptr));
  EXPECT_EQ(read_reply(s, received.get()).reason, reply_to(1).reason);
  ASSERT_TRUE(client.take_reply(*second, received.get(), until, nullptr));
  EXPECT_EQ(read_reply(s, received.get()).reason, reply_to(2).reason);
}

// A reply written before its client's reader matched would never reach it: the server waits for
// that reader, and says so when it does not come (here: the client left after asking).
TEST_P(replies, ReplyToAClientWhoseReaderIsGoneIsDroppedWithItsLine)
{
  const side s = GetParam();
  const std::string name = loopback::unique_name("dynamic_param_gone");
  // Held by pointer so that the client can be destroyed in the middle of the test while the server
  // lives on.
  auto client = std::make_unique<mw::ServiceClient>(sender(s), dynamic_param(s), name);
  mw::ServiceServer server(receiver(s), dynamic_param(s), name);
  const auto until = steady_clock::now() + wait_limit;
  ASSERT_TRUE(client->wait_for_server(until, nullptr));
  mw::message request(dynamic_param(s).request.storage);
  write_request(request_of(3), s, request.get());
  const auto sequence = client->send_request(request.get());
  ASSERT_TRUE(sequence);
  mw::request_header header;
  mw::message taken(dynamic_param(s).request.storage);
  ASSERT_TRUE(server.take_request(taken.get(), header, until, nullptr));
  // The request has to name its reply reader, as this is how the server can tell which reader it
  // should wait for.
  EXPECT_TRUE(header.names_reply_reader);
  // The client leaves only after its request was taken, so the server holds a valid header for a
  // reader that no longer exists. It is also gone before capture begins, which keeps its shutdown
  // out of the captured text.
  client.reset();

  mw::message response(dynamic_param(s).response.storage);
  write_reply(reply_to(3), s, response.get());
  cdr_test::stderr_capture err;
  const auto outcome =
    server.send_reply(header, response.get(), nullptr, std::chrono::milliseconds(3000));
  const std::string lines = err.text();
  EXPECT_EQ(outcome, mw::reply_outcome::client_unreachable);
  // Compares the whole captured text, so any additional line on stderr fails the test. The number
  // printed by the server must equal the sequence that send_request returned to the client.
  EXPECT_EQ(
    lines,
    "the client of request " + std::to_string(*sequence) + " is not reachable: reply dropped\n");
}

INSTANTIATE_TEST_SUITE_P(
  BothSides, replies, ::testing::Values(side::c, side::cpp),
  [](const auto & info) { return std::string(name_of(info.param)); });

}  // namespace
