// Serialize, deserialize and size of both sides, beside a plain copy of the same number of bytes,
// which bounds what any serializer can reach.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/msg/command_core.h"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/command_core__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_c.h"
#include "core/msg/detail/robot_report__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/msg/robot_report.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_c.h"
#include "core/srv/detail/dynamic_param__rosidl_typesupport_fastrtps_cpp.hpp"
#include "core/srv/dynamic_param.h"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

const message_type_support_callbacks_t & record_of(const rosidl_message_type_support_t * h)
{
  return *static_cast<const message_type_support_callbacks_t *>(h->data);
}

// A 12-joint robot's report with a small height map.
core::msg::RobotReport robot_report()
{
  core::msg::RobotReport r;
  r.robot_state_name = "walking";
  r.active_command_source_name = "remote";
  for (int j = 0; j < 12; ++j) {
    r.motor_pattern.push_back("motor_" + std::to_string(j));
  }
  r.motor_pattern_ok.assign(12, true);
  r.battery_voltage = "25.2";
  r.battery_soc = "81";
  r.battery_current = "-4.7";
  r.battery_temperature = "33.0";
  r.battery_power = "-118";
  r.dof_pos = r.dof_vel = r.dof_tau = std::vector<float>(12, 0.5f);
  r.ang_vel = r.proj_grav = r.lin_vel = std::vector<float>(3, 1.f);
  r.height_map = std::vector<float>(187, 0.1f);
  return r;
}

core::srv::DynamicParam_Request request()
{
  core::srv::DynamicParam_Request r;
  r.robot_motor_ids = std::vector<uint8_t>(12, 1);
  r.robot_motor_kp = r.robot_motor_kd = r.robot_max_torque_nm = std::vector<float>(12, 20.f);
  r.wma_weights = {0.5f, 0.3f, 0.2f};
  r.safety_motor_rules.resize(12);
  r.safety_imu_rules.resize(3);
  return r;
}

core::msg::CommandCore command_core()
{
  core::msg::CommandCore c;
  c.values.fill(0.25f);
  return c;
}

std::vector<char> bytes_of(const rosidl_message_type_support_t * handle, const void * m)
{
  std::vector<char> out(record_of(handle).get_serialized_size(m));
  FastBuffer buffer(out.data(), out.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
  record_of(handle).cdr_serialize(m, cdr);
  return out;
}

template <class Cpp, class C>
struct subject
{
  Cpp (*make)();
  const rosidl_message_type_support_t * (*cpp_handle)();
  const rosidl_message_type_support_t * (*c_handle)();
  bool (*c_init)(C *);
  void (*c_fini)(C *);
};

template <class Cpp, class C>
void serialize_through(
  benchmark::State & state, const rosidl_message_type_support_t * handle, const void * m)
{
  const auto & record = record_of(handle);
  std::vector<char> out(record.get_serialized_size(m));
  for (auto _ : state) {
    FastBuffer buffer(out.data(), out.size());
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
    record.cdr_serialize(m, cdr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void deserialize_through(
  benchmark::State & state, const rosidl_message_type_support_t * handle, std::vector<char> in,
  void * m)
{
  const auto & record = record_of(handle);
  for (auto _ : state) {
    FastBuffer buffer(in.data(), in.size());
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
    record.cdr_deserialize(cdr, m);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

template <class Cpp, class C>
void register_subject(const char * name, const subject<Cpp, C> & s)
{
  const std::string n(name);
  benchmark::RegisterBenchmark((n + "/cpp/serialize").c_str(), [s](benchmark::State & state) {
    const Cpp m = s.make();
    serialize_through<Cpp, C>(state, s.cpp_handle(), &m);
  });
  benchmark::RegisterBenchmark((n + "/cpp/deserialize").c_str(), [s](benchmark::State & state) {
    const Cpp m = s.make();
    Cpp into;
    deserialize_through(state, s.cpp_handle(), bytes_of(s.cpp_handle(), &m), &into);
  });
  benchmark::RegisterBenchmark((n + "/cpp/size").c_str(), [s](benchmark::State & state) {
    const Cpp m = s.make();
    const auto & record = record_of(s.cpp_handle());
    for (auto _ : state) {
      benchmark::DoNotOptimize(record.get_serialized_size(&m));
    }
  });
  benchmark::RegisterBenchmark((n + "/c/serialize").c_str(), [s](benchmark::State & state) {
    const Cpp m = s.make();
    C c;
    s.c_init(&c);
    auto in = bytes_of(s.cpp_handle(), &m);
    FastBuffer buffer(in.data(), in.size());
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
    record_of(s.c_handle()).cdr_deserialize(cdr, &c);
    serialize_through<Cpp, C>(state, s.c_handle(), &c);
    s.c_fini(&c);
  });
  benchmark::RegisterBenchmark((n + "/c/deserialize").c_str(), [s](benchmark::State & state) {
    const Cpp m = s.make();
    C c;
    s.c_init(&c);
    deserialize_through(state, s.c_handle(), bytes_of(s.cpp_handle(), &m), &c);
    s.c_fini(&c);
  });
  benchmark::RegisterBenchmark((n + "/memcpy").c_str(), [s](benchmark::State & state) {
    const Cpp m = s.make();
    const auto in = bytes_of(s.cpp_handle(), &m);
    std::vector<char> out(in.size());
    for (auto _ : state) {
      std::memcpy(out.data(), in.data(), in.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  });
}

}  // namespace

int main(int argc, char ** argv)
{
  register_subject<core::msg::RobotReport, core__msg__RobotReport>(
    "RobotReport",
    {robot_report,
     rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__core__msg__RobotReport,
     rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__msg__RobotReport,
     core__msg__RobotReport__init, core__msg__RobotReport__fini});
  register_subject<core::msg::CommandCore, core__msg__CommandCore>(
    "CommandCore",
    {command_core,
     rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__core__msg__CommandCore,
     rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__msg__CommandCore,
     core__msg__CommandCore__init, core__msg__CommandCore__fini});
  register_subject<core::srv::DynamicParam_Request, core__srv__DynamicParam_Request>(
    "DynamicParam_Request",
    {request,
     rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__core__srv__DynamicParam_Request,
     rosidl_typesupport_fastrtps_c__get_message_type_support_handle__core__srv__DynamicParam_Request,
     core__srv__DynamicParam_Request__init, core__srv__DynamicParam_Request__fini});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
