// Serialize, deserialize (into a fresh message and into one that holds storage), size and
// maximum size of both sides through the callbacks records, as the middleware calls them, beside
// a plain copy of the same number of bytes, the floor of what any serializer can reach. Each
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
#include "core_types/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "subjects.hpp"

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

using core_types::side;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using subjects::bytes_of;
using subjects::command_core;
using subjects::request;
using subjects::response;
using subjects::robot_report;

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
  const auto * type = core_types::find_served_type(s.type);
  const auto cpp = core_types::on_side(*type, side::cpp);
  const auto sided = core_types::on_side(*type, which);
  const auto bytes = s.bytes(*cpp->middleware.callbacks);
  const std::string prefix = s.name + "/" + (which == side::c ? "c" : "cpp") + "/";
  // By value: the sided type goes when this function returns, the benchmarks run later.
  const core_middleware::message_type mt = sided->middleware;

  benchmark::RegisterBenchmark((prefix + "serialize").c_str(), [mt, bytes](benchmark::State & st) {
    auto in = bytes;
    held m(mt, in);
    std::vector<char> out(bytes.size());
    const uint64_t before = allocations.load();
    for (auto _ : st) {
      FastBuffer buffer(out.data(), out.size());
      Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
      mt.callbacks->cdr_serialize(m.get(), cdr);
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
        core_middleware::message m(mt.storage);
        FastBuffer buffer(in.data(), in.size());
        Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
        benchmark::DoNotOptimize(mt.callbacks->cdr_deserialize(cdr, m.get()));
        benchmark::ClobberMemory();
      }
      count_allocations(st, before);
      st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
    });
  benchmark::RegisterBenchmark(
    (prefix + "deserialize_reused").c_str(), [mt, bytes](benchmark::State & st) {
      auto in = bytes;
      held m(mt, in);
      const uint64_t before = allocations.load();
      for (auto _ : st) {
        FastBuffer buffer(in.data(), in.size());
        Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
        benchmark::DoNotOptimize(mt.callbacks->cdr_deserialize(cdr, m.get()));
        benchmark::ClobberMemory();
      }
      count_allocations(st, before);
      st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
    });
  benchmark::RegisterBenchmark((prefix + "size").c_str(), [mt, bytes](benchmark::State & st) {
    auto in = bytes;
    held m(mt, in);
    const uint64_t before = allocations.load();
    for (auto _ : st) {
      benchmark::DoNotOptimize(mt.callbacks->get_serialized_size(m.get()));
    }
    count_allocations(st, before);
  });
  benchmark::RegisterBenchmark((prefix + "max_size").c_str(), [mt](benchmark::State & st) {
    const uint64_t before = allocations.load();
    for (auto _ : st) {
      char bounds_code = 0;
      benchmark::DoNotOptimize(mt.callbacks->max_serialized_size(bounds_code));
      benchmark::DoNotOptimize(bounds_code);
    }
    count_allocations(st, before);
  });
}

void register_subject(const subject & s)
{
  register_side(s, side::cpp);
  register_side(s, side::c);
  const auto * type = core_types::find_served_type(s.type);
  const auto bytes = s.bytes(*core_types::on_side(*type, side::cpp)->middleware.callbacks);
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
