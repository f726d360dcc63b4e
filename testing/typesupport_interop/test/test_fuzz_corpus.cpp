// The fuzzers' checks over their seed corpus and over every input that once found a fault.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdr_test_support/stderr_capture.hpp"
#include "checks.hpp"

namespace
{

std::vector<std::string> files_in(const std::string & dir)
{
  std::vector<std::string> out;
  DIR * d = opendir(dir.c_str());
  if (d == nullptr) {
    return out;
  }
  while (const dirent * e = readdir(d)) {
    if (e->d_name[0] != '.') {
      out.push_back(dir + "/" + e->d_name);
    }
  }
  closedir(d);
  return out;
}

std::vector<uint8_t> content(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The seeds, and the inputs of fuzz/regressions: each input that once made a fuzzer fail goes
// there, named after what it found.
TEST(FuzzCorpus, SeedsAndFormerFindingsPassBothChecks)
{
  auto files = files_in(FUZZ_DIR "/corpus");
  ASSERT_FALSE(files.empty()) << "no seed corpus";
  for (const auto & f : files_in(FUZZ_DIR "/regressions")) {
    files.push_back(f);
  }
  cdr_test::stderr_capture quiet;
  for (const auto & path : files) {
    const auto input = content(path);
    ASSERT_FALSE(input.empty()) << path;
    const auto & type = fuzz::type_of(input.data());
    const auto sample = fuzz::sample_of(input.data(), input.size());
    EXPECT_EQ(type.deserialize(sample), "") << path;
    EXPECT_EQ(type.differential(sample), "") << path;
  }
}

// Every seed is a valid sample that both sides accept, so that the fuzzers start from messages
// and not from refusals.
TEST(FuzzCorpus, EverySeedIsAcceptedByBothSides)
{
  std::vector<bool> seen(fuzz::types.size());
  for (const auto & path : files_in(FUZZ_DIR "/corpus")) {
    const auto input = content(path);
    seen[input[0] % fuzz::types.size()] = true;
    EXPECT_TRUE(fuzz::type_of(input.data()).both_accept(fuzz::sample_of(input.data(), input.size())))
      << path;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(fuzz::types.size()));
}

}  // namespace
