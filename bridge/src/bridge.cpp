// Design notes.
// - WebSocket and HTTP: websocketpp on standalone asio (Debian's libwebsocketpp-dev and
//   libasio-dev), header-only like the protocol's other C++ servers for ROS 2, with HTTP GET
//   handled on the same connection code, so the page and the socket share one port and one
//   origin. Boost.Beast would pull in Boost for no more than that.
// - JSON: nlohmann-json (Debian's nlohmann-json3-dev).
// - Threads: one asio thread owns every connection, the channel table and the send queues;
//   each subscribed topic has a reader thread that takes samples as they travelled and posts
//   them to it; each service has a worker thread that makes the blocking DDS call. Nothing that
//   a client does waits on the domain, and nothing on the domain waits on a client: a client's
//   queue is bounded and drops its own oldest samples.
#include "core_bridge/bridge.hpp"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "asio/steady_timer.hpp"
#include "core_bridge/channels.hpp"
#include "core_bridge/origin.hpp"
#include "core_bridge/protocol.hpp"
#include "core_bridge/send_queue.hpp"
#include "core_bridge/static_files.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/service.hpp"
#include "core_transport/fitted_subscription.hpp"
#include "fastdds/dds/subscriber/SampleInfo.hpp"
#include "fastdds/rtps/common/SerializedPayload.h"
#include "websocketpp/config/asio_no_tls.hpp"
#include "websocketpp/server.hpp"

namespace core_bridge
{

namespace mw = core_middleware;
using std::chrono::steady_clock;

namespace
{

using server_type = websocketpp::server<websocketpp::config::asio>;
using connection_hdl = websocketpp::connection_hdl;

// What websocketpp may hold for a client beyond the send queue: one large report goes out
// alone, many small ones together.
constexpr size_t send_window = 1u << 20;
// How long a reader thread's take waits before it looks at its stop flag.
constexpr auto take_wait = std::chrono::milliseconds(50);
// How often queues that websocketpp could not take are offered again.
constexpr auto flush_interval = std::chrono::milliseconds(2);
// Samples taken but not yet handed to the clients' queues, by bytes: beyond it a reader drops
// what it takes, so the asio thread's backlog stays bounded too.
constexpr size_t in_flight_limit = 256u << 20;
// How long clients get to close their connections when the bridge stops.
constexpr auto close_wait = std::chrono::seconds(1);
constexpr size_t largest_client_message = 64u << 20;

uint64_t now_ns()
{
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

std::string new_session_id()
{
  std::random_device random;
  std::ostringstream out;
  out << now_ns() << '-' << std::hex << random();
  return out.str();
}

// A message in CDR with its encapsulation header, through the type support's serializer.
std::string serialized(const mw::message_type & type, const void * message)
{
  mw::CallbacksDataType data_type(type);
  void * data = const_cast<void *>(message);
  eprosima::fastrtps::rtps::SerializedPayload_t payload(
    data_type.getSerializedSizeProvider(data)());
  if (!data_type.serialize(data, &payload)) {
    throw std::runtime_error("the reply does not serialize");
  }
  return std::string(reinterpret_cast<const char *>(payload.data), payload.length);
}

std::string plural(size_t n, const char * one, const char * many)
{
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

struct client_publication
{
  std::string topic;
  std::shared_ptr<const core_types::sided_type> type;
  std::unique_ptr<mw::Publication> publication;
};

struct client_state
{
  server_type::connection_ptr connection;
  std::string peer;
  SendQueue queue;
  std::map<uint32_t, uint32_t> subscriptions;           // subscription id: channel id
  std::map<uint32_t, client_publication> publications;  // by client channel id
  bool graph = false;
  size_t dropped = 0;  // samples dropped and not yet told
};

struct topic_reader
{
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct pending_call
{
  connection_hdl client;
  uint32_t service_id;
  uint32_t call_id;
  std::string request;  // checked: it deserializes as the request type
};

struct service_worker
{
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<pending_call> calls;
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct Bridge::impl
{
  explicit impl(bridge_options o);
  ~impl();

  void run(const std::atomic<bool> & stop);

  // Connections.
  bool on_validate(connection_hdl hdl);
  void on_http(connection_hdl hdl);
  void on_open(connection_hdl hdl);
  void on_close(connection_hdl hdl);
  void on_message(connection_hdl hdl, server_type::message_ptr message);

  void on_text(client_state & c, const std::string & text);
  void on_binary(client_state & c, const std::string & frame);
  void handle(client_state & c, const subscribe_request & r);
  void handle(client_state & c, const unsubscribe_request & r);
  void handle(client_state & c, const client_advertise & r);
  void handle(client_state & c, const client_unadvertise & r);
  void handle(client_state & c, const subscribe_graph & r);
  void handle(client_state & c, const unsubscribe_graph & r);
  void handle(client_state & c, client_message & m);
  void handle(client_state & c, service_call_request & r);

  // Sending.
  void send_text(client_state & c, const std::string & text);
  void error(client_state & c, const std::string & message);
  void flush(client_state & c);
  void arm_flush();
  void deliver(uint32_t channel_id, const std::string & bytes, uint64_t receive_time);

  // The domain.
  void discover();
  void hold_reader(uint32_t channel_id);
  void release_unread();
  void read_loop(topic_reader & reader, std::string dds_topic, std::string dds_type, uint32_t id);
  void serve_calls(service_worker & worker, std::string ros_name, const char * served_name);

  void say(const std::string & line) const
  {
    if (options.log) {
      options.log(line);
    }
  }

  bridge_options options;
  origin_policy policy;
  std::string session_id = new_session_id();
  std::unique_ptr<mw::Participant> participant;
  server_type server;
  std::unique_ptr<asio::steady_timer> discovery_timer;
  std::unique_ptr<asio::steady_timer> flush_timer;
  std::unique_ptr<asio::steady_timer> stop_timer;
  bool flush_armed = false;
  bool stopping = false;

  std::map<connection_hdl, client_state, std::owner_less<connection_hdl>> clients;
  ChannelTable channels;
  ServiceTable services;
  connection_graph graph;
  std::map<uint32_t, std::unique_ptr<topic_reader>> readers;       // by channel id
  std::map<std::string, std::unique_ptr<service_worker>> workers;  // by ROS service name
  std::atomic<size_t> in_flight{0};
};

Bridge::impl::impl(bridge_options o) : options(std::move(o)), channels(options.topics)
{
  policy.listen_address = options.address;
  policy.allowed = options.allowed_origins;
  participant = std::make_unique<mw::Participant>(options.participant);

  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  server.init_asio();
  server.set_user_agent(options.name);
  server.set_reuse_addr(true);
  server.set_max_message_size(largest_client_message);
  server.set_validate_handler([this](connection_hdl h) { return on_validate(h); });
  server.set_http_handler([this](connection_hdl h) { on_http(h); });
  server.set_open_handler([this](connection_hdl h) { on_open(h); });
  server.set_close_handler([this](connection_hdl h) { on_close(h); });
  server.set_fail_handler([this](connection_hdl h) { on_close(h); });
  server.set_message_handler(
    [this](connection_hdl h, server_type::message_ptr m) { on_message(h, std::move(m)); });
  // Samples go out as they come, not held back to fill segments.
  server.set_socket_init_handler([](connection_hdl, asio::ip::tcp::socket & socket) {
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  });

  asio::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) {
    throw std::runtime_error("'" + options.address + "' is not an IP address");
  }
  server.listen(asio::ip::tcp::endpoint(address, options.port), ec);
  if (ec) {
    throw std::runtime_error(
      "cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
      ec.message());
  }
  policy.port = server.get_local_endpoint(ec).port();
  server.start_accept(ec);
  if (ec) {
    throw std::runtime_error("cannot accept connections: " + ec.message());
  }
  discovery_timer = std::make_unique<asio::steady_timer>(server.get_io_service());
  flush_timer = std::make_unique<asio::steady_timer>(server.get_io_service());
  stop_timer = std::make_unique<asio::steady_timer>(server.get_io_service());
}

Bridge::impl::~impl()
{
  for (auto & entry : readers) {
    entry.second->stop = true;
  }
  for (auto & entry : readers) {
    entry.second->thread.join();
  }
  readers.clear();
  for (auto & entry : workers) {
    {
      std::lock_guard<std::mutex> lock(entry.second->mutex);
      entry.second->stop = true;
    }
    entry.second->wake.notify_all();
  }
  for (auto & entry : workers) {
    entry.second->thread.join();
  }
  workers.clear();
  // Client publications go before the participant.
  clients.clear();
}

void Bridge::impl::run(const std::atomic<bool> & stop)
{
  discover();
  std::function<void()> watch = [this, &stop, &watch]() {
    if (stop && !stopping) {
      stopping = true;
      asio::error_code ignored;
      server.stop_listening(ignored);
      discovery_timer->cancel();
      for (auto & entry : clients) {
        entry.second.connection->close(
          websocketpp::close::status::going_away, "the bridge is stopping", ignored);
      }
      if (clients.empty()) {
        server.stop();
        return;
      }
      stop_timer->expires_after(close_wait);
      stop_timer->async_wait([this](const asio::error_code &) { server.stop(); });
      return;
    }
    if (!stopping) {
      stop_timer->expires_after(std::chrono::milliseconds(50));
      stop_timer->async_wait([&watch](const asio::error_code & ec) {
        if (!ec) {
          watch();
        }
      });
    }
  };
  watch();
  server.run();
}

bool Bridge::impl::on_validate(connection_hdl hdl)
{
  auto con = server.get_con_from_hdl(hdl);
  const std::string origin_header = con->get_request_header("Origin");
  std::optional<std::string> origin;
  if (!origin_header.empty()) {
    origin = origin_header;
  }
  if (!origin_accepted(policy, origin, con->get_request_header("Host"))) {
    con->set_status(websocketpp::http::status_code::forbidden);
    con->set_body(
      "origin " + origin_header + " refused: start the bridge with --allow-origin " +
      origin_header + " to let its pages connect\n");
    say("refused a connection from a page of " + origin_header + " (see --allow-origin)");
    return false;
  }
  const auto & protocols = con->get_requested_subprotocols();
  if (std::find(protocols.begin(), protocols.end(), subprotocol) == protocols.end()) {
    con->set_status(websocketpp::http::status_code::bad_request);
    con->set_body(std::string("the WebSocket subprotocol must be ") + subprotocol + "\n");
    return false;
  }
  con->select_subprotocol(subprotocol);
  return true;
}

void Bridge::impl::on_http(connection_hdl hdl)
{
  auto con = server.get_con_from_hdl(hdl);
  const std::string & method = con->get_request().get_method();
  con->append_header("X-Content-Type-Options", "nosniff");
  // websocketpp ends the connection after each HTTP response: clients must not reuse it.
  con->append_header("Connection", "close");
  if (method != "GET" && method != "HEAD") {
    con->set_status(websocketpp::http::status_code::method_not_allowed);
    con->append_header("Allow", "GET, HEAD");
    return;
  }
  std::optional<static_file> file;
  if (!options.web_root.empty()) {
    file = resolve_static(options.web_root, con->get_resource());
  }
  std::string body;
  if (file) {
    std::ifstream in(file->path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (in) {
      body = text.str();
    } else {
      file.reset();
    }
  }
  if (!file) {
    con->set_status(websocketpp::http::status_code::not_found);
    con->append_header("Content-Type", "text/plain; charset=utf-8");
    con->set_body("not found\n");
    return;
  }
  con->set_status(websocketpp::http::status_code::ok);
  con->append_header("Content-Type", file->content_type);
  con->append_header("Cache-Control", "no-cache");
  con->set_body(method == "HEAD" ? std::string() : body);
}

void Bridge::impl::on_open(connection_hdl hdl)
{
  auto con = server.get_con_from_hdl(hdl);
  if (stopping) {
    asio::error_code ignored;
    con->close(websocketpp::close::status::going_away, "the bridge is stopping", ignored);
    return;
  }
  std::ostringstream peer;
  peer << con->get_remote_endpoint();
  auto [it, added] = clients.emplace(
    hdl, client_state{con, peer.str(), SendQueue(options.client_queue_bytes), {}, {}, false, 0});
  (void)added;
  client_state & c = it->second;
  say("client " + c.peer + " connected");
  std::vector<std::string> capabilities{"connectionGraph"};
  if (options.allow_publish) {
    capabilities.insert(capabilities.begin(), {"clientPublish", "services"});
  }
  send_text(c, server_info(options.name, capabilities, {"cdr"}, session_id));
  send_text(c, advertise(channels.channels()));
  if (options.allow_publish) {
    const auto offered = services.services();
    if (!offered.empty()) {
      send_text(c, advertise_services(offered));
    }
  }
}

void Bridge::impl::on_close(connection_hdl hdl)
{
  const auto found = clients.find(hdl);
  if (found == clients.end()) {
    return;
  }
  say("client " + found->second.peer + " left");
  clients.erase(found);
  release_unread();
  if (stopping && clients.empty()) {
    server.stop();
  }
}

void Bridge::impl::on_message(connection_hdl hdl, server_type::message_ptr message)
{
  const auto found = clients.find(hdl);
  if (found == clients.end()) {
    return;
  }
  client_state & c = found->second;
  try {
    if (message->get_opcode() == websocketpp::frame::opcode::text) {
      on_text(c, message->get_payload());
    } else {
      on_binary(c, message->get_payload());
    }
  } catch (const protocol_error & e) {
    error(c, e.what());
  }
}

void Bridge::impl::on_text(client_state & c, const std::string & text)
{
  auto request = parse_client_text(text);
  std::visit([&](auto & r) { handle(c, r); }, request);
}

void Bridge::impl::on_binary(client_state & c, const std::string & frame)
{
  auto request = parse_client_binary(frame);
  std::visit([&](auto & r) { handle(c, r); }, request);
}

void Bridge::impl::handle(client_state & c, const subscribe_request & r)
{
  for (const auto & [id, channel_id] : r.subscriptions) {
    if (c.subscriptions.count(id) > 0) {
      error(c, "subscription id " + std::to_string(id) + " is already in use");
      continue;
    }
    if (channels.find(channel_id) == nullptr) {
      error(c, "unknown channel " + std::to_string(channel_id));
      continue;
    }
    bool already = false;
    for (const auto & s : c.subscriptions) {
      already = already || s.second == channel_id;
    }
    if (already) {
      error(c, "already subscribed to channel " + std::to_string(channel_id));
      continue;
    }
    c.subscriptions[id] = channel_id;
    hold_reader(channel_id);
  }
}

void Bridge::impl::handle(client_state & c, const unsubscribe_request & r)
{
  for (const uint32_t id : r.subscription_ids) {
    if (c.subscriptions.erase(id) == 0) {
      error(c, "unknown subscription " + std::to_string(id));
    }
  }
  release_unread();
}

void Bridge::impl::handle(client_state & c, const client_advertise & r)
{
  if (!options.allow_publish) {
    error(c, "client publishing is off: start the bridge with --allow-publish");
    return;
  }
  for (const auto & channel : r.channels) {
    const std::string what = "client channel " + std::to_string(channel.id) + ": ";
    if (c.publications.count(channel.id) > 0) {
      error(c, what + "the id is already advertised");
      continue;
    }
    if (channel.encoding != "cdr") {
      error(c, what + "encoding '" + channel.encoding + "' is not supported (only cdr)");
      continue;
    }
    const auto * served = core_types::find_served_type(channel.schema_name);
    if (served == nullptr) {
      error(c, what + "type '" + channel.schema_name + "' is not served here");
      continue;
    }
    const auto topic = mw::normalize_topic_name(channel.topic);
    if (!topic) {
      error(c, what + "'" + channel.topic + "' is not a valid topic name");
      continue;
    }
    try {
      client_publication p;
      p.topic = *topic;
      p.type = core_types::on_side(*served, options.side);
      p.publication = std::make_unique<mw::Publication>(
        *participant, new mw::SerializedDataType(mw::dds_type_name(*p.type->middleware.callbacks)),
        mw::dds_topic_name(*topic), mw::ros_default_qos);
      c.publications.emplace(channel.id, std::move(p));
      say("client " + c.peer + " publishes " + *topic + " [" + served->name + "]");
    } catch (const std::exception & e) {
      error(c, what + e.what());
    }
  }
}

void Bridge::impl::handle(client_state & c, const client_unadvertise & r)
{
  for (const uint32_t id : r.channel_ids) {
    if (c.publications.erase(id) == 0) {
      error(c, "unknown client channel " + std::to_string(id));
    }
  }
}

void Bridge::impl::handle(client_state & c, const subscribe_graph &)
{
  c.graph = true;
  send_text(c, connection_graph_update({}, graph, true));
}

void Bridge::impl::handle(client_state & c, const unsubscribe_graph &) { c.graph = false; }

void Bridge::impl::handle(client_state & c, client_message & m)
{
  if (!options.allow_publish) {
    error(c, "client publishing is off: start the bridge with --allow-publish");
    return;
  }
  const auto found = c.publications.find(m.channel_id);
  if (found == c.publications.end()) {
    error(c, "unknown client channel " + std::to_string(m.channel_id));
    return;
  }
  const client_publication & p = found->second;
  mw::message message(p.type->middleware.storage);
  std::string failure;
  if (!mw::deserialize_sample(
        *p.type->middleware.callbacks, reinterpret_cast<const uint8_t *>(m.data.data()),
        m.data.size(), message.get(), failure)) {
    error(
      c, "a message for " + p.topic + " does not deserialize as " + p.type->served->name + ": " +
           failure + "; nothing was published");
    return;
  }
  mw::serialized_sample sample;
  sample.bytes.assign(m.data.begin(), m.data.end());
  if (!p.publication->publish(&sample)) {
    error(c, "Fast DDS refused a message for " + p.topic);
  }
}

void Bridge::impl::handle(client_state & c, service_call_request & r)
{
  const auto fail = [&](const std::string & why) {
    error(c, why);
    send_text(c, service_call_failure(r.service_id, r.call_id, why));
  };
  if (!options.allow_publish) {
    fail("service calls are off: start the bridge with --allow-publish");
    return;
  }
  const service_server * server_found = services.find(r.service_id);
  if (server_found == nullptr) {
    fail("unknown service " + std::to_string(r.service_id));
    return;
  }
  if (r.encoding != "cdr") {
    fail("encoding '" + r.encoding + "' is not supported (only cdr)");
    return;
  }
  const auto * served = core_types::find_served_service(server_found->served_name);
  const auto sided = core_types::on_side(*served, options.side);
  mw::message request(sided.request->middleware.storage);
  std::string failure;
  if (!mw::deserialize_sample(
        *sided.request->middleware.callbacks, reinterpret_cast<const uint8_t *>(r.data.data()),
        r.data.size(), request.get(), failure)) {
    fail(
      "the request for " + server_found->ros_name + " does not deserialize as " + served->request +
      ": " + failure + "; nothing was sent");
    return;
  }
  auto & worker = workers[server_found->ros_name];
  if (!worker) {
    worker = std::make_unique<service_worker>();
    worker->thread = std::thread([this, w = worker.get(), name = server_found->ros_name,
                                  type = served->name]() { serve_calls(*w, name, type); });
  }
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->calls.push_back(
      {c.connection->get_handle(), r.service_id, r.call_id, std::move(r.data)});
  }
  worker->wake.notify_one();
}

void Bridge::impl::serve_calls(service_worker & worker, std::string ros_name, const char * name)
{
  const auto sided = core_types::on_side(*core_types::find_served_service(name), options.side);
  std::unique_ptr<mw::ServiceClient> client;
  while (true) {
    pending_call call;
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&]() { return worker.stop || !worker.calls.empty(); });
      if (worker.stop) {
        return;
      }
      call = std::move(worker.calls.front());
      worker.calls.pop_front();
    }
    std::string reply;
    std::string failure;
    try {
      if (!client) {
        client = std::make_unique<mw::ServiceClient>(*participant, sided.middleware, ros_name);
      }
      mw::message request(sided.request->middleware.storage);
      mw::message response(sided.response->middleware.storage);
      mw::deserialize_sample(
        *sided.request->middleware.callbacks,
        reinterpret_cast<const uint8_t *>(call.request.data()), call.request.size(), request.get(),
        failure);
      failure.clear();
      const auto deadline = steady_clock::now() + options.service_timeout;
      if (client->call(request.get(), response.get(), deadline, &worker.stop)) {
        reply = serialized(sided.response->middleware, response.get());
      } else if (!worker.stop) {
        failure = "no reply from " + ros_name + " within " +
                  std::to_string(options.service_timeout.count()) + " ms";
      } else {
        failure = "the bridge is stopping";
      }
    } catch (const std::exception & e) {
      failure = e.what();
    }
    asio::post(
      server.get_io_service(),
      [this, call = std::move(call), reply = std::move(reply), failure = std::move(failure)]() {
        const auto found = clients.find(call.client);
        if (found == clients.end()) {
          return;
        }
        if (failure.empty()) {
          found->second.queue.push_control(
            service_call_response(call.service_id, call.call_id, "cdr", reply), true);
          flush(found->second);
        } else {
          send_text(found->second, service_call_failure(call.service_id, call.call_id, failure));
        }
      });
  }
}

void Bridge::impl::send_text(client_state & c, const std::string & text)
{
  c.queue.push_control(text, false);
  flush(c);
}

void Bridge::impl::error(client_state & c, const std::string & message)
{
  send_text(c, status(status_level::error, message));
}

void Bridge::impl::flush(client_state & c)
{
  c.dropped += c.queue.take_dropped();
  // Told once the client has caught up, with the whole count.
  if (c.dropped > 0 && c.queue.bytes() <= c.queue.limit() / 2) {
    c.queue.push_control(
      status(
        status_level::warning, "this client reads slower than samples arrive: " +
                                 plural(c.dropped, "sample was", "samples were") +
                                 " dropped, the oldest first"),
      false);
    c.dropped = 0;
  }
  websocketpp::lib::error_code ec;
  while (!c.queue.empty() && c.connection->get_buffered_amount() < send_window) {
    outgoing item = c.queue.pop();
    ec = c.connection->send(
      item.data,
      item.binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text);
    if (ec) {
      break;
    }
  }
  if (!c.queue.empty() || c.dropped > 0) {
    arm_flush();
  }
}

void Bridge::impl::arm_flush()
{
  if (flush_armed) {
    return;
  }
  flush_armed = true;
  flush_timer->expires_after(flush_interval);
  flush_timer->async_wait([this](const asio::error_code &) {
    flush_armed = false;
    for (auto & entry : clients) {
      flush(entry.second);
    }
  });
}

void Bridge::impl::deliver(uint32_t channel_id, const std::string & bytes, uint64_t receive_time)
{
  for (auto & entry : clients) {
    client_state & c = entry.second;
    for (const auto & [id, subscribed] : c.subscriptions) {
      if (subscribed == channel_id) {
        c.queue.push_sample(message_data(id, receive_time, bytes));
        flush(c);
      }
    }
  }
}

void Bridge::impl::discover()
{
  const auto endpoints = participant->discovered_endpoints();
  const auto changed = channels.update(endpoints);
  if (!changed.removed.empty()) {
    const std::set<uint32_t> gone(changed.removed.begin(), changed.removed.end());
    for (auto & entry : clients) {
      auto & subscriptions = entry.second.subscriptions;
      for (auto it = subscriptions.begin(); it != subscriptions.end();) {
        it = gone.count(it->second) > 0 ? subscriptions.erase(it) : std::next(it);
      }
      send_text(entry.second, unadvertise(changed.removed));
    }
    release_unread();
  }
  if (!changed.added.empty()) {
    for (auto & entry : clients) {
      send_text(entry.second, advertise(changed.added));
    }
  }
  if (options.allow_publish) {
    const auto offered = services.update(endpoints);
    for (auto & entry : clients) {
      if (!offered.removed.empty()) {
        send_text(entry.second, unadvertise_services(offered.removed));
      }
      if (!offered.added.empty()) {
        send_text(entry.second, advertise_services(offered.added));
      }
    }
  }
  connection_graph now = graph_of(endpoints);
  const std::string update = connection_graph_update(graph, now);
  if (!update.empty()) {
    for (auto & entry : clients) {
      if (entry.second.graph) {
        send_text(entry.second, update);
      }
    }
  }
  graph = std::move(now);
  discovery_timer->expires_after(options.discovery_interval);
  discovery_timer->async_wait([this](const asio::error_code & ec) {
    if (!ec && !stopping) {
      discover();
    }
  });
}

void Bridge::impl::hold_reader(uint32_t channel_id)
{
  if (readers.count(channel_id) > 0) {
    return;
  }
  const topic_channel * c = channels.find(channel_id);
  auto reader = std::make_unique<topic_reader>();
  reader->thread = std::thread([this, r = reader.get(), topic = c->dds_topic, type = c->dds_type,
                                channel_id]() { read_loop(*r, topic, type, channel_id); });
  readers.emplace(channel_id, std::move(reader));
}

void Bridge::impl::release_unread()
{
  std::set<uint32_t> read;
  for (const auto & entry : clients) {
    for (const auto & s : entry.second.subscriptions) {
      read.insert(s.second);
    }
  }
  for (auto it = readers.begin(); it != readers.end();) {
    if (read.count(it->first) > 0) {
      ++it;
      continue;
    }
    it->second->stop = true;
    it->second->thread.join();
    it = readers.erase(it);
  }
}

void Bridge::impl::read_loop(
  topic_reader & reader, std::string dds_topic, std::string dds_type, uint32_t channel_id)
{
  try {
    core_transport::fitting fit;
    fit.follow = true;
    fit.stop = &reader.stop;
    core_transport::FittedSubscription subscription(
      *participant, core_transport::samples_of(dds_type), dds_topic, fit);
    mw::serialized_sample sample;
    eprosima::fastdds::dds::SampleInfo info;
    while (!reader.stop) {
      if (!subscription.take(&sample, steady_clock::now() + take_wait, &reader.stop, &info)) {
        continue;
      }
      const int64_t received = info.reception_timestamp.to_ns();
      const uint64_t at = received > 0 ? static_cast<uint64_t>(received) : now_ns();
      const size_t size = sample.bytes.size();
      if (in_flight + size > in_flight_limit) {
        continue;
      }
      in_flight += size;
      auto bytes = std::make_shared<const std::string>(sample.bytes.begin(), sample.bytes.end());
      asio::post(server.get_io_service(), [this, bytes, at, channel_id]() {
        in_flight -= bytes->size();
        deliver(channel_id, *bytes, at);
      });
    }
  } catch (const std::exception & e) {
    say("cannot read " + mw::ros_topic_name(dds_topic) + ": " + e.what());
  }
}

std::string installed_web_root() { return CORE_BRIDGE_WEB_ROOT; }

Bridge::Bridge(bridge_options options) : impl_(std::make_unique<impl>(std::move(options))) {}

Bridge::~Bridge() = default;

uint16_t Bridge::port() const { return impl_->policy.port; }

void Bridge::run(const std::atomic<bool> & stop) { impl_->run(stop); }

}  // namespace core_bridge
