// DynamicParam as a service over Fast DDS on loopback, through the service records of both sides.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cdr_test_support/stderr_capture.hpp"
#include "core/msg/imu_safety_rule.h"
#include "core/msg/motor_safety_rule.h"
#include "core/srv/dynamic_param.h"
#include "core/srv/dynamic_param.hpp"
#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/service.hpp"
#include "core_types/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "loopback.hpp"
#include "samples.hpp"

namespace
{

namespace mw = core_middleware;
using core_types::side;
using loopback::name_of;
using loopback::serialized;
using loopback::steady_clock;
using loopback::wait_limit;

const core_types::served_service & dynamic_param()
{
  return *core_types::find_served_service("core/srv/DynamicParam");
}

std::string yaml_of(const core_types::sided_type & type, const void * message)
{
  return core_introspection::to_yaml(type.fields, message);
}

// Clients run in the senders, servers in the receivers.
class service : public loopback::two_participants
{
protected:
  // Answers `count` requests with `reply`, or with what `answer` makes of each request; keeps the
  // YAML of each request.
  struct server_thread
  {
    server_thread(
      mw::Participant & participant, const core_types::sided_service & bound,
      const std::string & name, size_t count, std::function<void(const void *, void *)> answer)
    : server(participant, bound.middleware, name)
    {
      thread = std::thread([this, &bound, count, answer]() {
        mw::message request(bound.request->middleware.storage);
        mw::message response(bound.response->middleware.storage);
        const auto until = steady_clock::now() + 3 * wait_limit;
        while (requests.size() < count) {
          mw::request_header header;
          if (!server.take_request(request.get(), header, until, nullptr)) {
            return;
          }
          requests.push_back(yaml_of(*bound.request, request.get()));
          answer(request.get(), response.get());
          server.send_reply(header, response.get());
        }
        server.wait_for_acknowledgments(std::chrono::seconds(10));
      });
    }
    ~server_thread() { join(); }
    void join()
    {
      if (thread.joinable()) {
        thread.join();
      }
    }

    mw::ServiceServer server;
    std::vector<std::string> requests;
    std::thread thread;
  };
};

struct pairing
{
  side client;
  side server;
};

class four_pairings : public service, public ::testing::WithParamInterface<pairing>
{};

TEST_P(four_pairings, CallGetsItsReplyWithEveryFieldEqual)
{
  const auto client_side = core_types::on_side(dynamic_param(), GetParam().client);
  const auto server_side = core_types::on_side(dynamic_param(), GetParam().server);
  const std::string name = loopback::unique_name("dynamic_param");
  mw::message request(client_side.request->middleware.storage);
  core_introspection::from_yaml(
    client_side.request->fields, core_introspection::parse_values(request_yaml), request.get());
  const std::string reply_yaml = "{success: true, reason: 'applied: 12 motors'}";

  std::string sent_reply;
  mw::ServiceClient client(sender(GetParam().client), client_side.middleware, name);
  mw::message response(client_side.response->middleware.storage);
  {
    server_thread server(
      receiver(GetParam().server), server_side, name, 1, [&](const void *, void * reply) {
        core_introspection::from_yaml(
          server_side.response->fields, core_introspection::parse_values(reply_yaml), reply);
        sent_reply = yaml_of(*server_side.response, reply);
      });
    ASSERT_TRUE(
      client.call(request.get(), response.get(), steady_clock::now() + wait_limit, nullptr));
  }
  EXPECT_EQ(yaml_of(*client_side.response, response.get()), sent_reply);
  EXPECT_NE(sent_reply.find("reason: 'applied: 12 motors'"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
  ClientAndServerSides, four_pairings,
  ::testing::Values(
    pairing{side::c, side::c}, pairing{side::c, side::cpp}, pairing{side::cpp, side::c},
    pairing{side::cpp, side::cpp}),
  [](const auto & info) {
    return std::string(name_of(info.param.client)) + "_client_" + name_of(info.param.server) +
           "_server";
  });

TEST_F(service, RequestWithThousandRulesOfEachKindAndItsReply)
{
  const auto client_side = core_types::on_side(dynamic_param(), side::c);
  const auto server_side = core_types::on_side(dynamic_param(), side::cpp);
  const std::string name = loopback::unique_name("dynamic_param_large");
  mw::message request(client_side.request->middleware.storage);
  auto & r = *static_cast<core__srv__DynamicParam_Request *>(request.get());
  ASSERT_TRUE(core__msg__MotorSafetyRule__Sequence__init(&r.safety_motor_rules, 1000));
  ASSERT_TRUE(core__msg__ImuSafetyRule__Sequence__init(&r.safety_imu_rules, 1000));
  for (size_t i = 0; i < 1000; ++i) {
    r.safety_motor_rules.data[i].motor_id = static_cast<uint8_t>(i % 12);
    r.safety_motor_rules.data[i].joint_safety.float_2 = static_cast<float>(i);
    r.safety_imu_rules.data[i].int_1 = static_cast<int32_t>(i);
  }
  mw::ServiceClient client(sender(side::c), client_side.middleware, name);
  mw::message response(client_side.response->middleware.storage);
  {
    server_thread server(
      receiver(side::cpp), server_side, name, 1, [](const void * in, void * out) {
        const auto & q = *static_cast<const core::srv::DynamicParam_Request *>(in);
        auto & reply = *static_cast<core::srv::DynamicParam_Response *>(out);
        reply.success = q.safety_motor_rules.size() == 1000 && q.safety_imu_rules.size() == 1000;
        reply.reason = std::string(1000, 'r');
      });
    ASSERT_TRUE(
      client.call(request.get(), response.get(), steady_clock::now() + wait_limit, nullptr));
    server.join();
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0], yaml_of(*client_side.request, request.get()));
  }
  const auto & reply = *static_cast<const core__srv__DynamicParam_Response *>(response.get());
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(std::string(reply.reason.data, reply.reason.size), std::string(1000, 'r'));
}

// Each client takes only the replies to its own requests, and every one of them arrives.
TEST_F(service, TwoClientsAtOnceEachReceiveOnlyTheirOwnReplies)
{
  constexpr int calls = 25;
  const auto server_side = core_types::on_side(dynamic_param(), side::cpp);
  const std::string name = loopback::unique_name("dynamic_param_shared");
  server_thread server(
    receiver(side::cpp), server_side, name, 2 * calls, [](const void * in, void * out) {
      const auto & q = *static_cast<const core::srv::DynamicParam_Request *>(in);
      static_cast<core::srv::DynamicParam_Response *>(out)->reason = std::to_string(q.int_1);
    });

  std::atomic<int> answered[2] = {{0}, {0}};
  std::vector<std::thread> clients;
  for (int id = 0; id < 2; ++id) {
    clients.emplace_back([&, id]() {
      const side s = id == 0 ? side::c : side::cpp;
      const auto bound = core_types::on_side(dynamic_param(), s);
      mw::ServiceClient client(sender(s), bound.middleware, name);
      mw::message request(bound.request->middleware.storage);
      mw::message response(bound.response->middleware.storage);
      for (int i = 0; i < calls; ++i) {
        const int32_t tag = 1000 * (id + 1) + i;
        core_introspection::from_yaml(
          bound.request->fields,
          core_introspection::parse_values("{int_1: " + std::to_string(tag) + "}"), request.get());
        if (!client.call(
              request.get(), response.get(), steady_clock::now() + wait_limit, nullptr)) {
          return;
        }
        const std::string reason =
          YAML::Load(yaml_of(*bound.response, response.get()))["reason"].as<std::string>();
        if (reason == std::to_string(tag)) {
          ++answered[id];
        }
      }
    });
  }
  for (auto & t : clients) {
    t.join();
  }
  EXPECT_EQ(answered[0].load(), calls);
  EXPECT_EQ(answered[1].load(), calls);
}

TEST_F(service, CorruptRequestIsDroppedWithItsLineAndTheServerGoesOn)
{
  const auto bound = core_types::on_side(dynamic_param(), side::c);
  const std::string name = loopback::unique_name("dynamic_param_corrupt");
  const auto request_topic = mw::request_topic_name(name);
  // A request whose first sequence count claims more elements than there are bytes.
  mw::serialized_sample corrupt{{0x00, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x01, 0x02}};
  mw::Publication raw(
    raw_sender(),
    new mw::SerializedDataType(mw::dds_type_name(*bound.request->middleware.callbacks)),
    request_topic, mw::ros_default_qos);

  cdr_test::stderr_capture err;
  mw::ServiceClient client(sender(side::c), bound.middleware, name);
  mw::message request(bound.request->middleware.storage);
  mw::message response(bound.response->middleware.storage);
  bool replied = false;
  size_t dropped = 0;
  {
    server_thread server(receiver(side::c), bound, name, 1, [&](const void *, void * out) {
      static_cast<core__srv__DynamicParam_Response *>(out)->success = true;
    });
    ASSERT_TRUE(raw.wait_for_subscriptions(1, steady_clock::now() + wait_limit, nullptr));
    ASSERT_TRUE(raw.publish(&corrupt));
    ASSERT_TRUE(raw.wait_for_acknowledgments(std::chrono::seconds(20)));
    replied = client.call(request.get(), response.get(), steady_clock::now() + wait_limit, nullptr);
    server.join();
    dropped = server.server.dropped();
  }
  const std::string lines = err.text();
  ASSERT_TRUE(replied) << lines;
  EXPECT_TRUE(static_cast<const core__srv__DynamicParam_Response *>(response.get())->success);
  EXPECT_EQ(dropped, 1u);
  EXPECT_NE(lines.find("dropped a sample on " + request_topic + ": "), std::string::npos) << lines;
}

}  // namespace
