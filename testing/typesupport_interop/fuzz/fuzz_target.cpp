// A libFuzzer target over one check of checks.hpp, named by FUZZ_CHECK: `deserialize`
// (arbitrary samples into fresh messages and into ones that hold storage, both sides) or
// `differential` (what one side accepts the other accepts alike, and both write it back alike).
#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size == 0) {
    return 0;
  }
  const auto & type = fuzz::type_of(data);
  const std::string found = type.FUZZ_CHECK(fuzz::sample_of(data, size));
  if (!found.empty()) {
    std::fprintf(stdout, "%s: %s\n", type.name, found.c_str());
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}
