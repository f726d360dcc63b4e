// page_publisher TOPIC [--rate HZ] [--joints N] [--map-side N] [--seconds S] [--service NAME]:
// publishes RobotReports on loopback in the domain of ROS_DOMAIN_ID whose joint positions,
// velocities and torques follow sine waves and whose height map is a slowly moving terrain of
// N x N cells; with --service it also answers DynamicParam calls. For the page's browser test and
// its screenshot: values that visibly change, for at most S seconds.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "CLI/CLI.hpp"
#include "core/msg/robot_report.hpp"
#include "core/srv/dynamic_param.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_middleware/participant.hpp"
#include "core_middleware/service.hpp"
#include "core_types/served_types.hpp"

namespace
{

namespace mw = core_middleware;

std::atomic<bool> stop{false};

void request_stop(int) { stop.store(true); }

// Stops and joins the server thread on every way out, before the participant it uses goes.
struct joined_thread
{
  std::thread thread;
  ~joined_thread()
  {
    stop = true;
    if (thread.joinable()) {
      thread.join();
    }
  }
};

void fill(core::msg::RobotReport & r, double t, size_t joints, size_t side)
{
  r.robot_state = 3;
  r.robot_state_name = "walking";
  r.dof_pos.resize(joints);
  r.dof_vel.resize(joints);
  r.dof_tau.resize(joints);
  for (size_t j = 0; j < joints; ++j) {
    const double phase = 2 * M_PI * 0.5 * t + 0.5 * static_cast<double>(j);
    r.dof_pos[j] = static_cast<float>(0.8 * std::sin(phase));
    r.dof_vel[j] = static_cast<float>(0.8 * M_PI * std::cos(phase));
    r.dof_tau[j] = static_cast<float>(6.0 * std::sin(phase + 1.0));
  }
  r.ang_vel = {0.0f, 0.0f, static_cast<float>(0.02 * std::sin(t))};
  r.proj_grav = {0.0f, 0.0f, -1.0f};
  r.lin_vel = {static_cast<float>(0.3 + 0.1 * std::sin(0.5 * t)), 0.0f, 0.0f};
  r.height_map.resize(side * side);
  for (size_t y = 0; y < side; ++y) {
    for (size_t x = 0; x < side; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(side) + 0.05 * t;
      const double v = static_cast<double>(y) / static_cast<double>(side);
      r.height_map[y * side + x] =
        static_cast<float>(0.5 + 0.25 * std::sin(6 * M_PI * u) * std::cos(4 * M_PI * v) + 0.2 * v);
    }
  }
  r.battery_voltage = "25.2";
  r.battery_soc = "81";
}

// Answers each call with success and the number of motors it names, until stop.
void serve(mw::Participant & participant, const std::string & name)
{
  const core_types::served_service * served =
    core_types::find_served_service("core/srv/DynamicParam");
  if (served == nullptr) {
    throw std::runtime_error("core/srv/DynamicParam is not served");
  }
  const auto sided = core_types::on_side(*served, core_types::side::cpp);
  mw::ServiceServer server(participant, sided.middleware, name);
  while (!stop) {
    core::srv::DynamicParam_Request request;
    mw::request_header header;
    if (!server.take_request(
          &request, header, mw::steady_clock::now() + std::chrono::milliseconds(200), &stop)) {
      continue;
    }
    core::srv::DynamicParam_Response response;
    response.success = true;
    response.reason = "applied: " + std::to_string(request.robot_motor_ids.size()) + " motors";
    std::fprintf(stderr, "page_publisher: call with %zu motors\n", request.robot_motor_ids.size());
    server.send_reply(header, &response, &stop);
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  std::string topic;
  double rate = 20;
  size_t joints = 12;
  size_t side = 100;
  double seconds = 120;
  std::string service;
  CLI::App app("Publishes changing RobotReports on loopback for the bridge page's tests.");
  app.add_option("topic", topic, "topic name")->required();
  app.add_option("--rate", rate, "reports per second")->capture_default_str();
  app.add_option("--joints", joints, "elements of dof_pos, dof_vel and dof_tau")
    ->capture_default_str();
  app.add_option("--map-side", side, "the height map's cells per side")->capture_default_str();
  app.add_option("--seconds", seconds, "how long to publish")->capture_default_str();
  app.add_option("--service", service, "also answer DynamicParam calls under this name");
  CLI11_PARSE(app, argc, argv);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  try {
    const core_types::served_type * served = core_types::find_served_type("core/msg/RobotReport");
    if (served == nullptr) {
      throw std::runtime_error("core/msg/RobotReport is not served");
    }
    const auto sided = core_types::on_side(*served, core_types::side::cpp);
    mw::participant_options options;
    options.domain_id = mw::domain_from_environment().value_or(0);
    options.name = "page_publisher";
    mw::Participant participant(options);
    mw::Publication publication(
      participant, new mw::CallbacksDataType(sided->middleware), mw::dds_topic_name(topic),
      mw::ros_default_qos);
    joined_thread server;
    if (!service.empty()) {
      server.thread = std::thread([&participant, &service]() {
        try {
          serve(participant, service);
        } catch (const std::exception & e) {
          std::fprintf(stderr, "page_publisher: %s\n", e.what());
        }
      });
    }
    std::printf("publishing\n");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate));
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
    auto next = start;
    core::msg::RobotReport report;
    size_t written = 0;
    while (!stop && std::chrono::steady_clock::now() < end) {
      const double t = std::chrono::duration<double>(next - start).count();
      fill(report, t, joints, side);
      if (!publication.publish(&report)) {
        throw std::runtime_error("cannot publish report " + std::to_string(written + 1));
      }
      ++written;
      next += period;
      std::this_thread::sleep_until(next);
    }
    std::printf("published %zu\n", written);
    return 0;
  } catch (const std::exception & e) {
    std::fprintf(stderr, "page_publisher: %s\n", e.what());
    return 1;
  }
}
