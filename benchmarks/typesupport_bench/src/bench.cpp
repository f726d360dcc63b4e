// Serialize, deserialize (into a fresh message and into one that holds storage), size and
// maximum size of both sides through the callbacks records, as the middleware calls them, beside
// a plain copy of the same number of bytes, which bounds what any serializer can reach. Each
// benchmark also counts the heap allocations per operation.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "core/msg/command_core.hpp"
#include "core/msg/robot_report.hpp"
#include "core/srv/dynamic_param.hpp"
#include "core_middleware/message_type.hpp"
#include "core_topic/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"

// Every allocation of the process, counted: operator new and the C allocator alike.
namespace
{
std::atomic<uint64_t> allocations{0};
}

extern "C" void * __libc_malloc(size_t);
extern "C" void * __libc_calloc(size_t, size_t);
extern "C" void * __libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

extern "C" void * malloc(size_t size)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void * calloc(size_t n, size_t size)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void * realloc(void * p, size_t size)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void * p) { __libc_free(p); }

void * operator new(size_t size)
{
  void * p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void * operator new[](size_t size) { return operator new(size); }
void operator delete(void * p) noexcept { free(p); }
void operator delete[](void * p) noexcept { free(p); }
void operator delete(void * p, size_t) noexcept { free(p); }
void operator delete[](void * p, size_t) noexcept { free(p); }

namespace
{

using core_topic::side;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

// The 12-joint report of a walking robot, with an empty height map unless one is asked for.
core::msg::RobotReport robot_report(size_t height_map = 0)
{
  core::msg::RobotReport r;
  r.robot_state = 3;
  r.robot_state_name = "walking";
  r.active_command_source = 1;
  r.active_command_source_name = "remote";
  r.values = {0.f, 0.f, 0.3f, 1.f, 0.f, 0.f, 0.f, 9.81f};
  const char * legs[] = {"FR", "FL", "RR", "RL"};
  for (const char * leg : legs) {
    for (const char * joint : {"_hip", "_thigh", "_calf"}) {
      r.motor_pattern.push_back(std::string(leg) + joint);
    }
  }
  r.motor_pattern_ok.assign(12, true);
  r.battery_voltage = "25.2";
  r.battery_soc = "81";
  r.battery_current = "-4.7";
  r.battery_temperature = "33.0";
  r.battery_power = "-118";
  r.dof_pos = r.dof_vel = r.dof_tau = std::vector<float>(12, 0.5f);
  r.ang_vel = r.proj_grav = r.lin_vel = std::vector<float>(3, 1.f);
  r.height_map.resize(height_map);
  std::iota(r.height_map.begin(), r.height_map.end(), 0.f);
  return r;
}

core::srv::DynamicParam_Request request(size_t rules)
{
  core::srv::DynamicParam_Request r;
  r.robot_motor_ids = std::vector<uint8_t>(12, 1);
  r.robot_motor_kp = r.robot_motor_kd = r.robot_max_torque_nm = std::vector<float>(12, 20.f);
  r.wma_weights = {0.5f, 0.3f, 0.2f};
  r.safety_motor_rules.resize(rules);
  r.safety_imu_rules.resize(rules);
  for (size_t i = 0; i < rules; ++i) {
    r.safety_motor_rules[i].motor_id = static_cast<uint8_t>(i % 12);
    r.safety_motor_rules[i].joint_safety.float_4 = 33.5f;
    r.safety_imu_rules[i].int_1 = static_cast<int32_t>(i);
  }
  return r;
}

core::srv::DynamicParam_Response response()
{
  core::srv::DynamicParam_Response r;
  r.success = true;
  r.reason = "applied to 12 motors";
  return r;
}

core::msg::CommandCore command_core()
{
  core::msg::CommandCore c;
  c.values.fill(0.25f);
  c.byte_1 = 7;
  return c;
}

// The bytes of a C++ message, as its record writes them.
template <class T>
std::vector<char> bytes_of(const T & m, const message_type_support_callbacks_t & record)
{
  std::vector<char> out(record.get_serialized_size(&m));
  FastBuffer buffer(out.data(), out.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
  record.cdr_serialize(&m, cdr);
  return out;
}

struct subject
{
  std::string name;
  const char * type;
  std::function<std::vector<char>(const message_type_support_callbacks_t &)> bytes;
};

template <class T>
subject make_subject(const std::string & name, const char * type, std::function<T()> make)
{
  return {name, type, [make](const message_type_support_callbacks_t & cpp_record) {
            return bytes_of(make(), cpp_record);
          }};
}

// A message of one side in memory, filled from the subject's bytes.
class held
{
public:
  held(const core_middleware::message_type & type, std::vector<char> & bytes) : type_(type)
  {
    message_ = std::make_unique<core_middleware::message>(type.storage);
    FastBuffer buffer(bytes.data(), bytes.size());
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
    if (!type.callbacks->cdr_deserialize(cdr, message_->get())) {
      std::abort();
    }
  }
  void * get() { return message_->get(); }

private:
  const core_middleware::message_type & type_;
  std::unique_ptr<core_middleware::message> message_;
};

void count_allocations(benchmark::State & state, uint64_t before)
{
  state.counters["allocs_per_op"] = benchmark::Counter(
    static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void register_side(const subject & s, side which)
{
  const auto * type = core_topic::find_served_type(s.type);
  const auto cpp = core_topic::bind(*type, side::cpp);
  const auto bound = core_topic::bind(*type, which);
  const auto bytes = s.bytes(*cpp->middleware.callbacks);
  const std::string prefix = s.name + "/" + (which == side::c ? "c" : "cpp") + "/";
  const core_middleware::message_type * mt = &bound->middleware;

  benchmark::RegisterBenchmark((prefix + "serialize").c_str(), [mt, bytes](benchmark::State & st) {
    auto in = bytes;
    held m(*mt, in);
    std::vector<char> out(bytes.size());
    const uint64_t before = allocations.load();
    for (auto _ : st) {
      FastBuffer buffer(out.data(), out.size());
      Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
      mt->callbacks->cdr_serialize(m.get(), cdr);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    count_allocations(st, before);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
  });
  benchmark::RegisterBenchmark(
    (prefix + "deserialize_fresh").c_str(), [mt, bytes](benchmark::State & st) {
      auto in = bytes;
      const uint64_t before = allocations.load();
      for (auto _ : st) {
        core_middleware::message m(mt->storage);
        FastBuffer buffer(in.data(), in.size());
        Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
        benchmark::DoNotOptimize(mt->callbacks->cdr_deserialize(cdr, m.get()));
        benchmark::ClobberMemory();
      }
      count_allocations(st, before);
      st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
    });
  benchmark::RegisterBenchmark(
    (prefix + "deserialize_reused").c_str(), [mt, bytes](benchmark::State & st) {
      auto in = bytes;
      held m(*mt, in);
      const uint64_t before = allocations.load();
      for (auto _ : st) {
        FastBuffer buffer(in.data(), in.size());
        Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
        benchmark::DoNotOptimize(mt->callbacks->cdr_deserialize(cdr, m.get()));
        benchmark::ClobberMemory();
      }
      count_allocations(st, before);
      st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
    });
  benchmark::RegisterBenchmark((prefix + "size").c_str(), [mt, bytes](benchmark::State & st) {
    auto in = bytes;
    held m(*mt, in);
    const uint64_t before = allocations.load();
    for (auto _ : st) {
      benchmark::DoNotOptimize(mt->callbacks->get_serialized_size(m.get()));
    }
    count_allocations(st, before);
  });
  benchmark::RegisterBenchmark((prefix + "max_size").c_str(), [mt](benchmark::State & st) {
    const uint64_t before = allocations.load();
    for (auto _ : st) {
      char bounds = 0;
      benchmark::DoNotOptimize(mt->callbacks->max_serialized_size(bounds));
      benchmark::DoNotOptimize(bounds);
    }
    count_allocations(st, before);
  });
}

void register_subject(const subject & s)
{
  register_side(s, side::cpp);
  register_side(s, side::c);
  const auto * type = core_topic::find_served_type(s.type);
  const auto bytes = s.bytes(*core_topic::bind(*type, side::cpp)->middleware.callbacks);
  benchmark::RegisterBenchmark((s.name + "/memcpy").c_str(), [bytes](benchmark::State & st) {
    std::vector<char> out(bytes.size());
    for (auto _ : st) {
      std::memcpy(out.data(), bytes.data(), bytes.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
    st.counters["bytes"] = static_cast<double>(bytes.size());
  });
}

}  // namespace

int main(int argc, char ** argv)
{
  std::vector<subject> subjects = {
    make_subject<core::msg::CommandCore>("CommandCore", "core/msg/CommandCore", command_core),
    make_subject<core::msg::RobotReport>(
      "RobotReport_12_joints", "core/msg/RobotReport", [] { return robot_report(); }),
  };
  for (size_t n : {0, 1000, 10000, 100000, 1000000}) {
    subjects.push_back(make_subject<core::msg::RobotReport>(
      "RobotReport_height_map_" + std::to_string(n), "core/msg/RobotReport",
      [n] { return robot_report(n); }));
  }
  subjects.push_back(make_subject<core::srv::DynamicParam_Request>(
    "DynamicParam_Request_16_rules", "core/srv/DynamicParam_Request", [] { return request(16); }));
  subjects.push_back(make_subject<core::srv::DynamicParam_Request>(
    "DynamicParam_Request_10000_rules", "core/srv/DynamicParam_Request",
    [] { return request(10000); }));
  subjects.push_back(make_subject<core::srv::DynamicParam_Response>(
    "DynamicParam_Response", "core/srv/DynamicParam_Response", response));
  for (const auto & s : subjects) {
    register_subject(s);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
