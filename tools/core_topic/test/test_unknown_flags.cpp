// The lines for flags a command does not have, and counts that refuse negatives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unknown_flags.hpp"

namespace
{

struct fixture_app
{
  CLI::App app{"fixture"};
  std::optional<size_t> count;
  double timeout = 0;
  size_t length = 0;
  std::string bag;

  fixture_app()
  {
    auto * echo = app.add_subcommand("echo");
    echo->add_option("--count", count);
    echo->add_option("--timeout", timeout);
    echo->add_option("-l,--truncate-length", length);
    auto * info = app.add_subcommand("bag")->add_subcommand("info");
    info->add_option("bag", bag);
  }
};

TEST(unknown_flags, NamesEachInTheOrderTypedWithTheNearestFlagOfItsCommand)
{
  struct row
  {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<row> table = {
    {{"echo", "--count", "3"}, {}},
    {{"echo", "--count=3", "-l", "4"}, {}},
    {{"echo", "--cont", "3"}, {"unknown flag --cont: did you mean --count?"}},
    {{"echo", "--timeot", "2", "--bogus"},
     {"unknown flag --timeot: did you mean --timeout?",
      "unknown flag --bogus (core_topic echo --help lists the flags)"}},
    {{"echo", "--truncate=3"}, {"unknown flag --truncate: did you mean --truncate-length?"}},
    {{"echo", "--timeout", "-1", "--", "--count"}, {}},
    {{"bag", "info", "x.bag", "--count"},
     {"unknown flag --count (core_topic bag info --help lists the flags)"}},
  };
  for (const auto & r : table) {
    fixture_app f;
    EXPECT_EQ(core_topic::unknown_flag_lines(f.app, r.args), r.lines) << r.args[1];
  }
}

TEST(unknown_flags, CountsRefuseNegativesAndTakeZeroAndMore)
{
  for (const char * value : {"-1", "-0"}) {
    fixture_app f;
    core_topic::refuse_negative_counts(f.app);
    const char * argv[] = {"fixture", "echo", "--count", value};
    EXPECT_THROW(f.app.parse(4, argv), CLI::ValidationError) << value;
  }
  fixture_app f;
  core_topic::refuse_negative_counts(f.app);
  const char * argv[] = {"fixture", "echo", "--count", "0", "--timeout", "-2"};
  f.app.parse(6, argv);
  EXPECT_EQ(f.count, 0u);
  EXPECT_EQ(f.timeout, -2.0);  // not a count: left to the command's own check
}

}  // namespace
