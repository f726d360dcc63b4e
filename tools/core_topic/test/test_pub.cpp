// pub as ros2 users type it: its short flags, what it prints on standard error, files of several
// documents, and its refusals, through the built command on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/message_type.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"
#include "loopback.hpp"
#include "process.hpp"

namespace
{

size_t count_of(const std::string & text, const std::string & piece)
{
  size_t seen = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++seen;
  }
  return seen;
}

// The numbers N of the "publishing #N" lines, in order.
std::vector<size_t> publishing_lines(const std::string & err)
{
  std::vector<size_t> numbers;
  const std::string line = "core_topic: publishing #";
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) {
    numbers.push_back(std::stoul(err.substr(at + line.size())));
  }
  return numbers;
}

std::string event_yaml(int flag)
{
  std::string yaml;
  for (int f = 1; f <= 5; ++f) {
    yaml += "flag_" + std::to_string(f) + (f == flag ? ": true\n" : ": false\n");
  }
  return yaml;
}

struct counted_run
{
  const char * name;
  std::vector<std::string> flags;
  size_t messages;
  std::vector<size_t> printed;  // the N of each "publishing #N" line
};

// Each counted run sends what it was asked for to an echo that was waited for, says
// "publishing #N" as -p asks, and ends with the summary.
TEST(pub, CountedRunsSendWhatTheyWereAskedFor)
{
  const std::vector<counted_run> table = {
    {"-1", {"-1"}, 1, {1}},
    {"--once", {"--once"}, 1, {1}},
    {"-t 3 -r 20", {"-t", "3", "-r", "20"}, 3, {1, 2, 3}},
    {"--times 3 --rate 20", {"--times", "3", "--rate", "20"}, 3, {1, 2, 3}},
    {"-p 2", {"-t", "5", "-r", "20", "-p", "2"}, 5, {2, 4}},
    {"--print 3", {"-t", "4", "-r", "20", "--print", "3"}, 4, {3}},
    {"-p 0", {"-t", "3", "-r", "20", "-p", "0"}, 3, {}},
  };
  for (const auto & row : table) {
    const std::string topic = loopback::unique_name("counted");
    process echo(
      {"echo", topic, "EventCore", "--count", std::to_string(row.messages), "--timeout", "30"});
    std::vector<std::string> args = {"pub", topic, "EventCore", "{flag_4: true}", "--wait", "30"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const auto published = run(args);
    const auto echoed = echo.finish();
    EXPECT_EQ(published.status, 0) << row.name << "\n" << published.err;
    EXPECT_EQ(echoed.status, 0) << row.name << "\n" << echoed.err;
    EXPECT_EQ(count_of(echoed.out, "flag_4: true\n"), row.messages) << row.name;
    EXPECT_EQ(publishing_lines(published.err), row.printed) << row.name << "\n" << published.err;
    const std::string summary = "core_topic: published " + std::to_string(row.messages) +
                                (row.messages == 1 ? " message" : " messages") + " on " + topic +
                                ", all acknowledged by the 1 matched subscription\n";
    EXPECT_NE(published.err.find(summary), std::string::npos) << row.name << "\n" << published.err;
    EXPECT_EQ(published.out, "") << row.name;
  }
}

// -r sets the pace of a run that goes on until Ctrl-C, which by default waits for nobody.
TEST(pub, EndlessRunPublishesAtOnceAtTheRateUntilStopped)
{
  const std::string topic = loopback::unique_name("endless");
  process publisher({"pub", topic, "EventCore", "-r", "50", "-p", "10"});
  const auto until = steady_clock::now() + loopback::wait_limit;
  while (count_of(publisher.err_so_far(), "publishing #") < 3 && steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  publisher.signal(SIGINT);
  const auto published = publisher.finish();
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(count_of(published.err, "waiting for"), 0u) << published.err;
  const auto printed = publishing_lines(published.err);
  ASSERT_GE(printed.size(), 3u) << published.err;
  for (size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(printed[i], 10 * (i + 1));
  }
  EXPECT_NE(published.err.find("core_topic: published "), std::string::npos) << published.err;
}

// -w 2 publishes only once the second echo is there; both get the message.
TEST(pub, WaitsForTheNumberOfSubscriptionsGiven)
{
  const std::string topic = loopback::unique_name("two_echoes");
  core_middleware::Participant watcher(loopback::options("watcher"));
  process publisher({"pub", topic, "EventCore", "{flag_5: true}", "-1", "-w", "2", "--wait", "60"});
  process first({"echo", topic, "EventCore", "--count", "1", "--timeout", "60"});
  const auto until = steady_clock::now() + loopback::wait_limit;
  const auto readers = [&]() {
    size_t found = 0;
    for (const auto & endpoint : watcher.discovered_endpoints()) {
      found += !endpoint.is_writer && endpoint.topic == core_middleware::dds_topic_name(topic);
    }
    return found;
  };
  while (readers() < 1 && steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(readers(), 1u);
  // Long enough for the publisher to match the first echo and, were it wrong, to publish.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(first.out_so_far(), "");
  EXPECT_EQ(publishing_lines(publisher.err_so_far()), std::vector<size_t>{});

  process second({"echo", topic, "EventCore", "--count", "1", "--timeout", "60"});
  const auto published = publisher.finish();
  const auto first_echoed = first.finish();
  const auto second_echoed = second.finish();
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(first_echoed.out, event_yaml(5) + "---\n");
  EXPECT_EQ(second_echoed.out, event_yaml(5) + "---\n");
  EXPECT_NE(
    published.err.find("core_topic: waiting for at least 2 matching subscription(s)...\n"),
    std::string::npos)
    << published.err;
  EXPECT_NE(
    published.err.find("all acknowledged by the 2 matched subscriptions"), std::string::npos)
    << published.err;
}

// A transient-local echo that starts after the only message was sent still gets it from the
// publisher that --keep-alive keeps; it stays until the publisher ends, so that the summary
// counts it.
TEST(pub, KeepAliveKeepsThePublisherAfterTheLastMessage)
{
  const std::string topic = loopback::unique_name("kept");
  process publisher(
    {"pub", topic, "EventCore", "{flag_3: true}", "-1", "-w", "0", "--keep-alive", "8",
     "--qos-durability", "transient_local"});
  const auto until = steady_clock::now() + loopback::wait_limit;
  while (publishing_lines(publisher.err_so_far()).empty() && steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process echo({"echo", topic, "EventCore", "--qos-durability", "transient_local"});
  EXPECT_TRUE(echo.wait_for_output("flag_3: true\n", 1, std::chrono::seconds(30)));
  const auto published = publisher.finish();
  echo.signal(SIGINT);
  const auto echoed = echo.finish();
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(echoed.out, event_yaml(3) + "---\n");
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_NE(
    published.err.find(
      "published 1 message on " + topic + ", all acknowledged by the 1 matched subscription"),
    std::string::npos)
    << published.err;
}

// The three documents of a file go out in turn, again from the first when --times asks for more.
TEST(pub, PublishesTheDocumentsOfAFileInTurn)
{
  const auto * type = core_types::find_served_type("RobotReport");
  const auto sided = core_types::on_side(*type, core_types::side::c);
  std::vector<std::string> documents;
  for (const char * values :
       {"{robot_state: 1, robot_state_name: sitting}", "{robot_state: 2, dof_pos: [0.5, -1]}",
        "{robot_state: 3, robot_state_name: '---'}"}) {
    core_middleware::message m(sided->middleware.storage);
    core_introspection::from_yaml(sided->fields, core_introspection::parse_values(values), m.get());
    documents.push_back(core_introspection::to_yaml(sided->fields, m.get()) + "---\n");
  }
  const std::string file = temp_path("three.yaml");
  std::ofstream(file) << documents[0] << documents[1] << documents[2];
  const std::string topic = loopback::unique_name("replayed");

  process echo({"echo", topic, "RobotReport", "--count", "5", "--timeout", "30"});
  const auto published =
    run({"pub", topic, "RobotReport", "--file", file, "--times", "5", "-r", "20", "--wait", "30"});
  const auto echoed = echo.finish();
  std::remove(file.c_str());
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(echoed.out, documents[0] + documents[1] + documents[2] + documents[0] + documents[1]);
  EXPECT_NE(published.err.find("published 5 messages on " + topic), std::string::npos);
}

// Runs core_topic with standard error on a pipe, as a script reading it would, killing it after
// the limit; returns the exit status and what came through the pipe.
result run_with_stderr_on_a_pipe(const std::vector<std::string> & args)
{
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const std::string domain = std::to_string(loopback::test_domain());
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("ROS_DOMAIN_ID", domain.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    std::vector<char *> argv{const_cast<char *>(CORE_TOPIC_BINARY)};
    for (const auto & a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(CORE_TOPIC_BINARY, argv.data());
    _exit(127);
  }
  close(ends[1]);
  result r;
  const auto until = steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    pollfd ready{ends[0], POLLIN, 0};
    if (steady_clock::now() > until) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "core_topic did not exit in time";
      break;
    }
    if (poll(&ready, 1, 100) <= 0) {
      continue;
    }
    const ssize_t got = read(ends[0], buffer, sizeof(buffer));
    if (got <= 0) {
      break;
    }
    r.err.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return r;
}

// ros2's status lines reach a script too: the waiting line about once a second, the start of
// the loop, each message.
TEST(pub, SaysItsStatusLinesOnAPipe)
{
  const std::string topic = loopback::unique_name("nobody_listens");
  const auto r = run_with_stderr_on_a_pipe(
    {"pub", topic, "EventCore", "-t", "2", "-r", "20", "-w", "1", "--wait", "2.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string waiting = "core_topic: waiting for at least 1 matching subscription(s)...\n";
  EXPECT_EQ(r.err.rfind(waiting, 0), 0u) << r.err;
  EXPECT_GE(count_of(r.err, waiting), 2u) << r.err;
  EXPECT_LE(count_of(r.err, waiting), 4u) << r.err;
  const std::string rest = "core_topic: warning: no subscription matched " + topic +
                           " within 2.5 s; publishing anyway\n"
                           "core_topic: publisher: beginning loop\n"
                           "core_topic: publishing #1\n"
                           "core_topic: publishing #2\n"
                           "core_topic: published 2 messages on " +
                           topic + "; no subscription matched\n";
  ASSERT_GE(r.err.size(), rest.size());
  EXPECT_EQ(r.err.substr(r.err.size() - rest.size()), rest);
}

struct refusal
{
  std::vector<std::string> flags;
  std::string line;  // what the line on standard error holds
};

const std::string refused_topic = "/refused_pub_" + std::to_string(getpid());

TEST(pub, RefusesBadFlagsNamingThemWithNothingSent)
{
  const std::string bad_third = temp_path("bad_third.yaml");
  std::ofstream(bad_third) << "robot_state: 1\n---\nrobot_state: 2\n---\nrobot_state: 300\n---\n";
  const std::string unparsable = temp_path("unparsable.yaml");
  std::ofstream(unparsable) << "robot_state: 1\n---\nrobot_state: [1\n---\n";
  const std::vector<refusal> table = {
    {{"-t", "0"}, "core_topic: --times must be at least 1"},
    {{"-t", "-2"}, "core_topic: --times must be at least 1"},
    {{"--times", "-1"}, "core_topic: --times must be at least 1"},
    {{"-t", "1.5"}, "--times"},
    {{"-r", "0"}, "core_topic: --rate must be a positive number"},
    {{"-r", "-5"}, "core_topic: --rate must be a positive number"},
    {{"--rate", "-0.5"}, "core_topic: --rate must be a positive number"},
    {{"-w", "-1"}, "core_topic: --wait-matching-subscriptions must be 0 or more"},
    {{"--wait-matching-subscriptions", "-3"}, "--wait-matching-subscriptions must be 0 or more"},
    {{"-w", "two"}, "--wait-matching-subscriptions"},
    {{"-p", "-1"}, "core_topic: --print must be 0 (print none) or more"},
    {{"--keep-alive", "0"}, "core_topic: --keep-alive must be a positive number of seconds"},
    {{"--keep-alive", "-1"}, "core_topic: --keep-alive must be a positive number of seconds"},
    {{"--wait", "0"}, "core_topic: --wait must be a positive number of seconds"},
    {{"-1", "-t", "3"}, "--times excludes --once"},
    {{"--file", bad_third},
     "core_topic: document 3 (line 5): robot_state: 300 is out of range for uint8"},
    {{"--file", unparsable, "-t", "5"},
     "core_topic: document 2 (line 3): not valid YAML: end of sequence flow not found\n"},
  };
  core_middleware::Participant watcher(loopback::options("watcher"));
  for (const auto & row : table) {
    std::vector<std::string> args = {"pub", refused_topic, "RobotReport"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 2) << row.line << "\n" << r.err;
    EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  std::remove(bad_third.c_str());
  std::remove(unparsable.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto & endpoint : watcher.discovered_endpoints()) {
    EXPECT_EQ(endpoint.topic.find("refused_pub"), std::string::npos) << endpoint.topic;
  }
}

}  // namespace
