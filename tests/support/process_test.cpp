// The process helpers of the end-to-end tests: a child that outlives its limit is ended with
// everything it started, so no case leaves processes behind for the next one.
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace telmira::testing {
namespace {

using namespace std::chrono_literals;

// Whether `pid` has ended; a zombie that its new parent has not reaped yet has ended too.
bool Ended(int pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'Z';
}

// Waits until `pid` has ended; false when it still runs after `deadline`.
bool EndsWithin(int pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A shell with a job in the background: it prints the job's pid, then waits in the foreground.
const std::vector<std::string> kShellWithAJob = {"-c", "sleep 37 & echo $!; sleep 38"};

int JobPid(const std::string& out) { return std::stoi(out.substr(0, out.find('\n'))); }

TEST(ProcessHelpers, ATimedOutRunEndsWithWhatItStarted) {
  ProcessOptions options;
  options.timeout = 1s;
  ProcessResult r = RunProcess("/bin/sh", kShellWithAJob, options);
  ASSERT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(EndsWithin(JobPid(r.out), 10s)) << "the background job still runs";
}

TEST(ProcessHelpers, AProcessLeftRunningEndsWithWhatItStartedWhenDestroyed) {
  int shell = 0, job = 0;
  {
    BackgroundProcess process("/bin/sh", kShellWithAJob);
    const std::string out = process.WaitForOutput("\n", 10s);
    ASSERT_NE(out.find('\n'), std::string::npos);
    shell = process.pid();
    job = JobPid(out);
  }
  EXPECT_TRUE(EndsWithin(shell, 10s));
  EXPECT_TRUE(EndsWithin(job, 10s)) << "the background job still runs";
}

}  // namespace
}  // namespace telmira::testing
