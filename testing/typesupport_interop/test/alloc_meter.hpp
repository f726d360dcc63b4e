// Counts the heap requests of the process while a metered call runs: operator new and the C
// allocator alike. Include in one file of a test program only: it replaces the allocator's
// entry points (or, under a sanitizer, installs the sanitizer's allocation hook).
#ifndef ALLOC_METER_HPP_
#define ALLOC_METER_HPP_

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_METER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOC_METER_SANITIZED 1
#endif
#endif

namespace alloc_meter
{

inline std::atomic<bool> metering{false};
inline std::atomic<size_t> requests{0};
inline std::atomic<size_t> requested_bytes{0};

inline void note(size_t size)
{
  if (metering.load(std::memory_order_relaxed)) {
    requests.fetch_add(1, std::memory_order_relaxed);
    requested_bytes.fetch_add(size, std::memory_order_relaxed);
  }
}

struct usage
{
  size_t requests;
  size_t bytes;
};

// The heap requests made while `f` runs (from any thread).
template <class F>
usage measure(F && f)
{
  requests = 0;
  requested_bytes = 0;
  metering = true;
  try {
    f();
  } catch (...) {
    metering = false;
    throw;
  }
  metering = false;
  return {requests.load(), requested_bytes.load()};
}

}  // namespace alloc_meter

#ifdef ALLOC_METER_SANITIZED
extern "C" int __sanitizer_install_malloc_and_free_hooks(
  void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));

namespace alloc_meter
{
inline void on_malloc(const volatile void *, size_t size) { note(size); }
inline void on_free(const volatile void *) {}
inline const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace alloc_meter
#else
extern "C" void * __libc_malloc(size_t);
extern "C" void * __libc_calloc(size_t, size_t);
extern "C" void * __libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

extern "C" void * malloc(size_t size) noexcept
{
  alloc_meter::note(size);
  return __libc_malloc(size);
}
extern "C" void * calloc(size_t n, size_t size) noexcept
{
  alloc_meter::note(n * size);
  return __libc_calloc(n, size);
}
extern "C" void * realloc(void * p, size_t size) noexcept
{
  alloc_meter::note(size);
  return __libc_realloc(p, size);
}
extern "C" void free(void * p) noexcept { __libc_free(p); }
#endif

#endif  // ALLOC_METER_HPP_
