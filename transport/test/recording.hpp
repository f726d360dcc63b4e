// What the recorder and player tests share: a bag folder of the test's own, and messages of the
// served types made from their samples.
#ifndef RECORDING_HPP_
#define RECORDING_HPP_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/message_type.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "samples.hpp"

namespace recording
{

// A folder name for a bag, removed before and after the test.
class bag_folder
{
public:
  bag_folder()
  : path_(
      ::testing::TempDir() + "core_transport_" + std::to_string(getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name())
  {
    std::filesystem::remove_all(path_);
  }
  ~bag_folder() { std::filesystem::remove_all(path_); }
  const std::string & path() const { return path_; }

private:
  std::string path_;
};

inline std::shared_ptr<const core_types::sided_type> sided(const char * type, core_types::side s)
{
  return core_types::on_side(*core_types::find_served_type(type), s);
}

// The sample of a served type, as a message of one side.
inline std::unique_ptr<core_middleware::message> sample_of(const core_types::sided_type & type)
{
  auto m = std::make_unique<core_middleware::message>(type.middleware.storage);
  for (const auto & s : samples()) {
    if (type.served->name == std::string(s.type)) {
      core_introspection::from_yaml(
        type.fields, core_introspection::parse_values(s.yaml), m->get());
    }
  }
  return m;
}

// Calls `step` until `done` holds or the limit passes; whether it holds.
inline bool keep_until(
  const std::function<void()> & step, const std::function<bool()> & done,
  std::chrono::steady_clock::duration limit = loopback::wait_limit)
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace recording

#endif  // RECORDING_HPP_
