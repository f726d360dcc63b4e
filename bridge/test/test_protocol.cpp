// The protocol's messages as the client library reads them: JSON shapes, binary layouts, and the
// refusals of what a client may send wrong.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core_bridge/protocol.hpp"
#include "nlohmann/json.hpp"

using core_bridge::parse_client_binary;
using core_bridge::parse_client_text;
using core_bridge::protocol_error;
using nlohmann::json;

namespace
{

uint32_t u32_at(const std::string & bytes, size_t at)
{
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::string u32_bytes(uint32_t value)
{
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  return out;
}

}  // namespace

TEST(ServerMessages, MessageDataIsOpcodeSubscriptionTimeThenTheSampleUntouched)
{
  const std::string sample("\x00\x01\x00\x00\xff\x7f", 6);
  const std::string frame = core_bridge::message_data(0x01020304u, 0x1122334455667788ull, sample);
  ASSERT_EQ(frame.size(), 1u + 4 + 8 + sample.size());
  EXPECT_EQ(frame[0], 1);
  EXPECT_EQ(u32_at(frame, 1), 0x01020304u);
  EXPECT_EQ(u32_at(frame, 5), 0x55667788u);
  EXPECT_EQ(u32_at(frame, 9), 0x11223344u);
  EXPECT_EQ(frame.substr(13), sample);
}

TEST(ServerMessages, ServiceCallResponseCarriesItsEncodingByLength)
{
  const std::string frame = core_bridge::service_call_response(7, 9, "cdr", "abc");
  ASSERT_EQ(frame.size(), 1u + 12 + 3 + 3);
  EXPECT_EQ(frame[0], 3);
  EXPECT_EQ(u32_at(frame, 1), 7u);
  EXPECT_EQ(u32_at(frame, 5), 9u);
  EXPECT_EQ(u32_at(frame, 9), 3u);
  EXPECT_EQ(frame.substr(13, 3), "cdr");
  EXPECT_EQ(frame.substr(16), "abc");
}

TEST(ServerMessages, AdvertiseNamesEveryFieldTheClientReads)
{
  core_bridge::channel c{3, "/robot_report", "cdr", "core/msg/RobotReport", "uint8 a\n", "ros2msg"};
  const json message = json::parse(core_bridge::advertise({c}));
  EXPECT_EQ(message["op"], "advertise");
  ASSERT_EQ(message["channels"].size(), 1u);
  const json & channel = message["channels"][0];
  EXPECT_EQ(channel["id"], 3);
  EXPECT_EQ(channel["topic"], "/robot_report");
  EXPECT_EQ(channel["encoding"], "cdr");
  EXPECT_EQ(channel["schemaName"], "core/msg/RobotReport");
  EXPECT_EQ(channel["schema"], "uint8 a\n");
  EXPECT_EQ(channel["schemaEncoding"], "ros2msg");
  // A name from the domain that is not UTF-8 still makes a message.
  c.topic = "/bad\xff";
  EXPECT_NO_THROW(json::parse(core_bridge::advertise({c})));
}

TEST(ServerMessages, ServicesCarryRequestAndResponseDescriptions)
{
  core_bridge::service_description s{
    2,
    "/dynamic_param",
    "core/srv/DynamicParam",
    "core/srv/DynamicParam_Request",
    "int32 a\n",
    "core/srv/DynamicParam_Response",
    "bool ok\n"};
  const json message = json::parse(core_bridge::advertise_services({s}));
  EXPECT_EQ(message["op"], "advertiseServices");
  const json & service = message["services"][0];
  EXPECT_EQ(service["id"], 2);
  EXPECT_EQ(service["name"], "/dynamic_param");
  EXPECT_EQ(service["type"], "core/srv/DynamicParam");
  for (const auto & [half, name, schema] :
       {std::tuple{"request", "core/srv/DynamicParam_Request", "int32 a\n"},
        std::tuple{"response", "core/srv/DynamicParam_Response", "bool ok\n"}}) {
    SCOPED_TRACE(half);
    EXPECT_EQ(service[half]["encoding"], "cdr");
    EXPECT_EQ(service[half]["schemaEncoding"], "ros2msg");
    EXPECT_EQ(service[half]["schemaName"], name);
    EXPECT_EQ(service[half]["schema"], schema);
  }
}

TEST(ServerMessages, ServerInfoAndStatus)
{
  const json info =
    json::parse(core_bridge::server_info("b", {"clientPublish", "services"}, {"cdr"}, "s1"));
  EXPECT_EQ(info["op"], "serverInfo");
  EXPECT_EQ(info["name"], "b");
  EXPECT_EQ(info["capabilities"], json({"clientPublish", "services"}));
  EXPECT_EQ(info["supportedEncodings"], json({"cdr"}));
  EXPECT_EQ(info["sessionId"], "s1");
  const json warning = json::parse(core_bridge::status(core_bridge::status_level::warning, "slow"));
  EXPECT_EQ(warning["op"], "status");
  EXPECT_EQ(warning["level"], 1);
  EXPECT_EQ(warning["message"], "slow");
}

TEST(ServerMessages, GraphUpdateTellsOnlyWhatChanged)
{
  core_bridge::connection_graph before;
  before.published["/a"] = {"p1"};
  before.published["/b"] = {"p2"};
  before.subscribed["/b"] = {"s1"};
  before.services["/srv"] = {"x"};
  core_bridge::connection_graph now;
  now.published["/a"] = {"p1"};   // unchanged: not told
  now.subscribed["/b"] = {"s1"};  // lost its publisher only
  now.published["/c"] = {"p3"};   // new
  const json update = json::parse(core_bridge::connection_graph_update(before, now));
  EXPECT_EQ(update["op"], "connectionGraphUpdate");
  EXPECT_EQ(
    update["publishedTopics"],
    json::parse(R"([{"name":"/c","publisherIds":["p3"]},{"name":"/b","publisherIds":[]}])"));
  EXPECT_EQ(update["subscribedTopics"], json::array());
  EXPECT_EQ(update["removedTopics"], json::array());
  EXPECT_EQ(update["removedServices"], json({"/srv"}));

  now.subscribed.clear();
  const json later = json::parse(core_bridge::connection_graph_update(before, now));
  EXPECT_EQ(later["removedTopics"], json({"/b"}));

  EXPECT_EQ(core_bridge::connection_graph_update(now, now), "");
  EXPECT_NE(core_bridge::connection_graph_update(now, now, true), "");
}

TEST(ClientMessages, TextRequestsAreRead)
{
  const auto subscribe = std::get<core_bridge::subscribe_request>(parse_client_text(
    R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":3},{"id":1,"channelId":5}]})"));
  ASSERT_EQ(subscribe.subscriptions.size(), 2u);
  EXPECT_EQ(subscribe.subscriptions[1], std::make_pair(1u, 5u));
  const auto unsubscribe = std::get<core_bridge::unsubscribe_request>(
    parse_client_text(R"({"op":"unsubscribe","subscriptionIds":[0,1]})"));
  EXPECT_EQ(unsubscribe.subscription_ids, (std::vector<uint32_t>{0, 1}));
  const auto advertise = std::get<core_bridge::client_advertise>(parse_client_text(
    R"({"op":"advertise","channels":[{"id":4,"topic":"/cmd","encoding":"cdr",)"
    R"("schemaName":"core/msg/RobotReport","schema":"","schemaEncoding":"ros2msg"}]})"));
  ASSERT_EQ(advertise.channels.size(), 1u);
  EXPECT_EQ(advertise.channels[0].id, 4u);
  EXPECT_EQ(advertise.channels[0].topic, "/cmd");
  EXPECT_EQ(advertise.channels[0].schema_name, "core/msg/RobotReport");
  EXPECT_TRUE(std::holds_alternative<core_bridge::subscribe_graph>(
    parse_client_text(R"({"op":"subscribeConnectionGraph"})")));
}

TEST(ClientMessages, BadTextIsRefusedWithItsReason)
{
  const std::pair<const char *, const char *> cases[] = {
    {"not json", "not JSON"},
    {"[1,2]", "not a JSON object"},
    {R"({"subscriptions":[]})", "\"op\""},
    {R"({"op":"fly"})", "unknown op \"fly\""},
    {R"({"op":"subscribe"})", "\"subscriptions\""},
    {R"({"op":"subscribe","subscriptions":[{"id":-1,"channelId":1}]})", "\"id\""},
    {R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":4294967296}]})", "\"channelId\""},
    {R"({"op":"subscribe","subscriptions":[{"id":1.5,"channelId":1}]})", "\"id\""},
    {R"({"op":"unsubscribe","subscriptionIds":"0"})", "\"subscriptionIds\""},
    {R"({"op":"advertise","channels":[{"id":1,"topic":"/a","encoding":"cdr"}]})", "schemaName"},
  };
  for (const auto & [text, reason] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_client_text(text);
      ADD_FAILURE() << "accepted";
    } catch (const protocol_error & e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

TEST(ClientMessages, BinaryFramesAreReadAndShortOnesRefused)
{
  const auto message =
    std::get<core_bridge::client_message>(parse_client_binary("\x01" + u32_bytes(9) + "xyz"));
  EXPECT_EQ(message.channel_id, 9u);
  EXPECT_EQ(message.data, "xyz");
  const auto call = std::get<core_bridge::service_call_request>(
    parse_client_binary("\x02" + u32_bytes(4) + u32_bytes(77) + u32_bytes(3) + "cdr" + "req"));
  EXPECT_EQ(call.service_id, 4u);
  EXPECT_EQ(call.call_id, 77u);
  EXPECT_EQ(call.encoding, "cdr");
  EXPECT_EQ(call.data, "req");

  const std::string refused[] = {
    "",
    std::string("\x01\x00\x00\x00", 4),
    "\x02" + u32_bytes(4) + u32_bytes(77),
    "\x02" + u32_bytes(4) + u32_bytes(77) + u32_bytes(4) + "cdr",
    "\x02" + u32_bytes(4) + u32_bytes(77) + u32_bytes(0xffffffffu) + "cdr",
    "\x07" + u32_bytes(1),
  };
  for (const auto & frame : refused) {
    SCOPED_TRACE(frame.size());
    EXPECT_THROW(parse_client_binary(frame), protocol_error);
  }
}
