// list, info, hz and bw against publishers, subscriptions and services on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/msg/robot_report.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/endpoints.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "process.hpp"

namespace
{

namespace mw = core_middleware;

// Publishes one sample every period from a thread of the test, until destroyed.
class periodic_publisher
{
public:
  periodic_publisher(
    mw::Participant & participant, eprosima::fastdds::dds::TopicDataType * type,
    const std::string & ros_topic, const void * sample, std::chrono::milliseconds period,
    const mw::endpoint_qos & qos = mw::ros_default_qos)
  : publication_(participant, type, mw::dds_topic_name(ros_topic), qos)
  {
    thread_ = std::thread([this, sample, period]() {
      auto next = steady_clock::now();
      while (!stop_) {
        publication_.publish(sample);
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~periodic_publisher()
  {
    stop_ = true;
    thread_.join();
  }

private:
  mw::Publication publication_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The numbers of the last report line that matches.
std::vector<double> last_numbers(const std::string & out, const std::regex & line)
{
  std::vector<double> numbers;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    numbers.clear();
    for (size_t i = 1; i < it->size(); ++i) {
      numbers.push_back(std::atof((*it)[i].str().c_str()));
    }
  }
  return numbers;
}

// Runs the command until its output shows `reports` reports, then stops it with Ctrl-C.
result watch(const std::vector<std::string> & args, const std::string & report_line, size_t reports)
{
  process p(args);
  const bool seen = p.wait_for_output(report_line, reports);
  p.signal(SIGINT);
  const auto r = p.finish();
  EXPECT_TRUE(seen) << r.out << r.err;
  return r;
}

result info_until(const std::string & topic, const std::string & expected)
{
  return run_until({"info", topic, "--spin-time", "0.5"}, [&](const result & r) {
    return r.out.find(expected) != std::string::npos;
  });
}

TEST(graph, ListShowsTopicsOfBothTypesButNoServiceOrHiddenTopics)
{
  const std::string events = loopback::unique_name("events");
  const std::string reports = loopback::unique_name("reports");
  const std::string service = loopback::unique_name("params");
  const std::string hidden = "/_" + loopback::unique_name("hidden").substr(1);
  process a({"pub", events, "EventCore", "--rate", "2", "--wait", "60"});
  process b({"pub", reports, "RobotReport", "--rate", "2", "--wait", "60"});
  process c({"serve", service, "DynamicParam"});
  process d({"pub", hidden, "EventCore", "--rate", "2", "--wait", "60"});
  const std::string event_line = events + " [core/msg/EventCore]\n";
  const std::string report_line = reports + " [core/msg/RobotReport]\n";
  const auto both_listed = [&](const result & r) {
    return r.out.find(events) != std::string::npos && r.out.find(reports) != std::string::npos;
  };
  const auto typed = run_until({"list", "-t"}, both_listed);
  const auto plain = run_until({"list"}, both_listed);
  const auto counted = run_until(
    {"list", "--count-topics"}, [](const result & r) { return std::atoi(r.out.c_str()) >= 2; });
  const auto with_hidden = run_until({"list", "--include-hidden-topics"}, [&](const result & r) {
    return r.out.find(hidden) != std::string::npos;
  });
  for (auto * p : {&a, &b, &c, &d}) {
    p->signal(SIGINT);
    p->finish();
  }
  EXPECT_EQ(typed.status, 0);
  EXPECT_NE(typed.out.find(event_line), std::string::npos) << typed.out;
  EXPECT_NE(typed.out.find(report_line), std::string::npos) << typed.out;
  EXPECT_EQ(typed.out.find("params"), std::string::npos) << typed.out;
  EXPECT_NE(plain.out.find(events + "\n"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("["), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("params"), std::string::npos) << plain.out;
  EXPECT_LT(plain.out.find(events), plain.out.find(reports));  // sorted
  EXPECT_EQ(typed.out.find(hidden), std::string::npos) << typed.out;
  EXPECT_EQ(plain.out.find(hidden), std::string::npos) << plain.out;
  EXPECT_NE(with_hidden.out.find(hidden + "\n"), std::string::npos) << with_hidden.out;
  EXPECT_GE(std::atoi(counted.out.c_str()), 2);
}

TEST(graph, InfoCountsOnePublisherAndTwoSubscriptions)
{
  const std::string topic = loopback::unique_name("counted");
  process publisher({"pub", topic, "EventCore", "--rate", "2", "--wait", "60"});
  process first({"echo", topic, "EventCore"});
  process second({"echo", topic, "EventCore", "--side", "cpp"});
  const auto r = info_until(topic, "Publisher count: 1\nSubscription count: 2\n");
  const auto verbose = run_until({"info", topic, "-v"}, [](const result & v) {
    return v.out.find("Publisher count: 1\n") != std::string::npos &&
           v.out.find("Subscription count: 2\n") != std::string::npos &&
           v.out.find("_CREATED_BY_BARE_DDS_APP_") == std::string::npos;
  });
  for (auto * p : {&publisher, &first, &second}) {
    p->signal(SIGINT);
    p->finish();
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Type: core/msg/EventCore\nPublisher count: 1\nSubscription count: 2\n");
  // ros2's block per endpoint, with the node that announces it and the GID in Humble's 24 bytes.
  const std::string gid = R"(GID: (?:[0-9a-f]{2}\.){23}[0-9a-f]{2}\n)";
  const std::string qos =
    "QoS profile:\n  Reliability: RELIABLE\n  History \\(Depth\\): UNKNOWN\n"
    "  Durability: VOLATILE\n\n";
  const std::regex layout(
    "Type: core/msg/EventCore\n\nPublisher count: 1\n\n"
    "Node name: core_topic_pub_[0-9]+\nNode namespace: /\nTopic type: core/msg/EventCore\n"
    "Endpoint type: PUBLISHER\n" +
    gid + qos +
    "Subscription count: 2\n\n(?:Node name: core_topic_echo_[0-9]+\n"
    "Node namespace: /\nTopic type: core/msg/EventCore\n"
    "Endpoint type: SUBSCRIPTION\n" +
    gid + qos + "){2}");
  EXPECT_TRUE(std::regex_match(verbose.out, layout)) << verbose.out;
}

TEST(graph, InfoOfAnUnknownTopicGetsItsLineAndStatusOne)
{
  const auto r = run({"info", loopback::unique_name("absent"), "--spin-time", "0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("core_topic: Unknown topic '/absent_"), std::string::npos) << r.err;
}

TEST(graph, InfoOfAServiceSaysItIsOneAndATopicOfItsNameMentionsIt)
{
  const std::string service = loopback::unique_name("params");
  const std::string both = loopback::unique_name("both");
  process server({"serve", service, "DynamicParam"});
  process second_server({"serve", both, "DynamicParam"});
  process publisher({"pub", both, "EventCore", "--rate", "2", "--wait", "60"});
  const auto alone = run_until({"info", service, "--spin-time", "0.5"}, [](const result & r) {
    return r.err.find("service") != std::string::npos;
  });
  const auto shared = run_until({"info", both, "--spin-time", "0.5"}, [](const result & r) {
    return r.status == 0 && r.err.find("service") != std::string::npos;
  });
  for (auto * p : {&server, &second_server, &publisher}) {
    p->signal(SIGINT);
    p->finish();
  }
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(
    alone.err, "core_topic: '" + service + "' is a service (core/srv/DynamicParam), not a topic\n");
  EXPECT_EQ(shared.out, "Type: core/msg/EventCore\nPublisher count: 1\nSubscription count: 0\n");
  EXPECT_EQ(shared.err, "core_topic: " + both + " is also a service (core/srv/DynamicParam)\n");
}

// ros2 waits for a topic that is not published yet; leaving after the spin time would miss a
// publisher that starts a moment later.
TEST(graph, HzAndBwWaitForATopicNotYetPublished)
{
  const struct
  {
    const char * command;
    const char * report;
  } cases[] = {{"hz", "average rate: "}, {"bw", " messages\n"}};
  for (const auto & c : cases) {
    const std::string topic = loopback::unique_name("late");
    process watcher({c.command, topic, "--spin-time", "0.5"});
    const std::string warning =
      "core_topic: WARNING: topic [" + topic + "] does not appear to be published yet\n";
    const auto until = steady_clock::now() + loopback::wait_limit;
    while (watcher.err_so_far() != warning && steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(watcher.err_so_far(), warning) << c.command;
    // Past the moment when it used to give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    process publisher({"pub", topic, "EventCore", "--rate", "20", "--wait", "60"});
    const bool reported = watcher.wait_for_output(c.report, 2);
    watcher.signal(SIGINT);
    publisher.signal(SIGINT);
    const auto r = watcher.finish();
    publisher.finish();
    EXPECT_TRUE(reported) << c.command << ": " << r.out << r.err;
    EXPECT_EQ(r.status, 0) << c.command;
  }
}

const std::regex rate_line(
  R"(average rate: ([0-9.]+)\n\tmin: ([0-9.]+)s max: ([0-9.]+)s std dev: ([0-9.]+)s window: ([0-9]+)\n)");

TEST(graph, HzOfATwentyHertzPublisherIsWithinTenPercent)
{
  const std::string topic = loopback::unique_name("twenty");
  process publisher({"pub", topic, "EventCore", "--rate", "20", "--wait", "60"});
  const auto r = watch({"hz", topic, "--spin-time", "20"}, "average rate: ", 3);
  publisher.signal(SIGINT);
  publisher.finish();
  const auto numbers = last_numbers(r.out, rate_line);
  ASSERT_EQ(numbers.size(), 5u) << r.out;
  EXPECT_NEAR(numbers[0], 20.0, 2.0) << r.out;
  EXPECT_LE(numbers[1], numbers[2]);
  EXPECT_GE(numbers[4], 10.0);
}

const std::regex bw_line(
  R"(([0-9.]+) (B|KB|MB)/s from ([0-9]+) messages\n\tMessage size mean: ([0-9.]+) (?:B|KB|MB) min: ([0-9.]+) (?:B|KB|MB) max: ([0-9.]+) (?:B|KB|MB)\n)");

TEST(graph, BwOfMillionFloatReportsAtTwoHertzIsAboutEightMegabytesPerSecond)
{
  const auto sided =
    core_types::on_side(*core_types::find_served_type("RobotReport"), core_types::side::cpp);
  core::msg::RobotReport report;
  report.height_map.resize(1000000);
  std::iota(report.height_map.begin(), report.height_map.end(), 0.f);
  mw::Participant participant(loopback::options("bw publisher"));
  const std::string topic = loopback::unique_name("height_map");
  periodic_publisher publisher(
    participant, new mw::CallbacksDataType(sided->middleware), topic, &report,
    std::chrono::milliseconds(500));
  const auto r = watch({"bw", topic, "--spin-time", "20"}, " messages\n", 4);
  const auto numbers = last_numbers(r.out, bw_line);
  ASSERT_EQ(numbers.size(), 6u) << r.out;  // the unit is not a number
  EXPECT_NE(r.out.find(" MB/s from "), std::string::npos) << r.out;
  EXPECT_NEAR(numbers[0], 8.0, 1.6) << r.out;
  const double sample_bytes =
    mw::encapsulation_size + sided->middleware.callbacks->get_serialized_size(&report);
  EXPECT_NEAR(numbers[3], sample_bytes / 1e6, 0.006) << r.out;
  EXPECT_EQ(numbers[4], numbers[5]);
}

// A best-effort publisher of a type this project does not serve.
TEST(graph, HzAndBwWorkForATypeThatIsNotServed)
{
  mw::Participant participant(loopback::options("foreign publisher"));
  const std::string topic = loopback::unique_name("foreign");
  mw::serialized_sample sample{{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}};
  mw::endpoint_qos best_effort = mw::ros_default_qos;
  best_effort.reliable = false;
  periodic_publisher publisher(
    participant, new mw::SerializedDataType("other_pkg::msg::dds_::Blob_"), topic, &sample,
    std::chrono::milliseconds(50), best_effort);
  const auto rate = watch({"hz", topic, "--spin-time", "20"}, "average rate: ", 2);
  const auto numbers = last_numbers(rate.out, rate_line);
  ASSERT_EQ(numbers.size(), 5u) << rate.out;
  EXPECT_NEAR(numbers[0], 20.0, 2.0);
  const auto bandwidth = watch({"bw", topic, "--spin-time", "20"}, " messages\n", 2);
  EXPECT_NE(
    bandwidth.out.find("Message size mean: 12.00 B min: 12.00 B max: 12.00 B\n"), std::string::npos)
    << bandwidth.out;
  const auto listed = run_until(
    {"list", "-t"}, [&](const result & l) { return l.out.find(topic) != std::string::npos; });
  EXPECT_NE(listed.out.find(topic + " [other_pkg/msg/Blob]\n"), std::string::npos) << listed.out;
}

}  // namespace
