// The system's command runner: a real program gets the environment it is given and no shell, its
// exit status comes back, and one past its time limit is ended with what it started.
#include "platform/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/process.h"

namespace telmira::platform {
namespace {

std::vector<CommandEnd> WaitForEnds(CommandRunner& runner, std::size_t count) {
  std::vector<CommandEnd> ends;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ends.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (const CommandEnd& e : runner.Collect()) ends.push_back(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ends;
}

TEST(CommandRunner, RunsWithTheEnvironmentAndGivesTheExitStatus) {
  testing::TempDir dir;
  const std::string out = (dir.path() / "out.txt").string();
  auto runner = MakeSystemCommandRunner();
  // The text reaches the program as it is: no shell reads it on the way.
  CommandRun run;
  run.argv = {"/bin/sh", "-c", "printf '%s|%s' \"$TELMIRA_TEXT\" \"$HOME\" > \"$1\"; exit 3", "sh",
              out};
  run.environment = {{"TELMIRA_TEXT", "a $(touch x) `b` 'c'\nd"}, {"HOME", "/nowhere"}};
  Result<std::int64_t> id = runner->Start(run);
  ASSERT_TRUE(id.ok()) << id.error().message;
  const std::vector<CommandEnd> ends = WaitForEnds(*runner, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].id, id.value());
  EXPECT_EQ(ends[0].exitCode, 3);
  EXPECT_FALSE(ends[0].timedOut);
  EXPECT_EQ(testing::ReadFile(out), "a $(touch x) `b` 'c'\nd|/nowhere");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));

  EXPECT_FALSE(runner->Start({.argv = {"/no/such/program"}}).ok());
  EXPECT_FALSE(runner->Start({.argv = {"/bin/true"}, .environment = {{"A=B", "x"}}}).ok());
}

TEST(CommandRunner, ARunPastItsTimeLimitIsEndedWithWhatItStarted) {
  testing::TempDir dir;
  auto runner = MakeSystemCommandRunner();
  CommandRun run;
  // The shell starts a child of its own that would outlive it.
  run.argv = {"/bin/sh", "-c", "sleep 30 & echo $! > \"$1\"; wait", "sh",
              (dir.path() / "child").string()};
  run.timeLimit = std::chrono::milliseconds(300);
  ASSERT_TRUE(runner->Start(run).ok());
  EXPECT_EQ(runner->Running(), 1u);
  const std::vector<CommandEnd> ends = WaitForEnds(*runner, 1);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].timedOut);
  EXPECT_EQ(runner->Running(), 0u);
  std::istringstream child(testing::ReadFile(dir.path() / "child"));
  int pid = 0;
  child >> pid;
  ASSERT_GT(pid, 0);
  // The child went with its group (give the kernel a moment to reap it).
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(pid)) ||
           testing::ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
               std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace telmira::platform
