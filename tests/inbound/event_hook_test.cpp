// The event hook: its environment for a message and a report, the limit of runs at once, and the
// log of runs that failed or were ended, over a runner that records what it is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inbound/EventHook.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace telmira::inbound {
namespace {

// Tests the event hook without starting a process. The runner keeps what Start is given and
// returns its place in the list, counted from 1, as the id. A test ends runs by putting those ids
// into ended and calling Tick, which collects them, returns the log lines and starts events that
// waited. The environments are checked apart from this, straight from the functions that build
// them.
class RecordingRunner final : public platform::CommandRunner {
 public:
  platform::Result<std::int64_t> Start(const platform::CommandRun& run) override {
    // A refused start is neither recorded nor counted as running.
    if (refuse) return platform::SysError{2, run.argv[0] + ": No such file or directory"};
    runs.push_back(run);
    ++running;
    return static_cast<std::int64_t>(runs.size());
  }
  std::vector<platform::CommandEnd> Collect() override {
    std::vector<platform::CommandEnd> out;
    // The swap empties ended, so an end is handed out once.
    out.swap(ended);
    // The count is unsigned: a test must not put more ends here than there are runs going, or it
    // wraps round.
    running -= out.size();
    return out;
  }
  std::size_t Running() const override { return running; }

  std::vector<platform::CommandRun> runs;
  std::vector<platform::CommandEnd> ended;
  std::size_t running = 0;
  bool refuse = false;
};

// Allows lookup by name; at() throws for a variable that is missing, so an empty value below means
// it was set.
std::map<std::string, std::string> AsMap(const Environment& environment) {
  return {environment.begin(), environment.end()};
}

TEST(EventHook, MessagesAndReportsGiveTheirFieldsInTheEnvironment) {
  ReceivedSms m;
  m.modem = "m1";
  m.sender = "+79161112233";
  // The NUL is added as a character of its own, since inside the literal it would cut the text
  // short.
  m.text = std::string("Привет\n; rm -rf / $(x)") + '\0' + "end";
  m.smsc = "+79262909090";
  m.sentTimeMs = 1768183200000;
  m.parts = 3;
  m.complete = false;
  const auto env = AsMap(MessageEnvironment(m, 42));
  EXPECT_EQ(env.at("TELMIRA_EVENT"), "received");
  EXPECT_EQ(env.at("TELMIRA_INBOX_ID"), "42");
  EXPECT_EQ(env.at("TELMIRA_FROM"), "+79161112233");
  // The text as written; only a NUL, which no environment can hold, becomes a blank.
  EXPECT_EQ(env.at("TELMIRA_TEXT"), "Привет\n; rm -rf / $(x) end");
  EXPECT_EQ(env.at("TELMIRA_SENT"), "2026-01-12T02:00:00Z");
  EXPECT_EQ(env.at("TELMIRA_PARTS"), "3");
  EXPECT_EQ(env.at("TELMIRA_COMPLETE"), "no");

  ReceivedReport r;
  r.modem = "m2";
  r.reference = 17;
  r.recipient = "+79261234567";
  r.status = 0x46;
  r.state = "failed";
  r.meaning = "validity period expired";
  const auto report = AsMap(ReportEnvironment(r, std::nullopt));
  EXPECT_EQ(report.at("TELMIRA_EVENT"), "report");
  // Without a matching message the variable is still there, but empty.
  EXPECT_EQ(report.at("TELMIRA_MESSAGE_ID"), "");
  EXPECT_EQ(report.at("TELMIRA_REFERENCE"), "17");
  // The status is written in decimal: 0x46 is 4 * 16 + 6 = 70.
  EXPECT_EQ(report.at("TELMIRA_STATUS"), "70");
  EXPECT_EQ(report.at("TELMIRA_STATE"), "failed");
  EXPECT_EQ(report.at("TELMIRA_DISCHARGED"), "");
  EXPECT_EQ(AsMap(ReportEnvironment(r, 9)).at("TELMIRA_MESSAGE_ID"), "9");

  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
  // 2000 is a leap year although it is a century, because 400 divides it.
  EXPECT_EQ(IsoTime(951782400), "2000-02-29T00:00:00Z");
}

TEST(EventHook, RunsAtMostTheLimitAtOnceAndLogsWhatWentWrong) {
  RecordingRunner runner;
  ReceivedSms m;
  m.sender = "+1";
  {
    EventHook off(runner, {});
    off.Received(m, 1);
    EXPECT_TRUE(runner.runs.empty());  // no command: no hook
  }
  EventHook hook(runner, {.command = {"/usr/local/bin/on-sms", "--quiet"},
                          .timeLimit = std::chrono::milliseconds(5000),
                          .maxRunning = 2,
                          .maxWaiting = 2});
  for (int id = 1; id <= 5; ++id) hook.Received(m, id);
  ASSERT_EQ(runner.runs.size(), 2u);  // two run, two wait, one is dropped
  EXPECT_EQ(runner.runs[0].argv, (std::vector<std::string>{"/usr/local/bin/on-sms", "--quiet"}));
  EXPECT_EQ(runner.runs[0].timeLimit, std::chrono::milliseconds(5000));
  EXPECT_THAT(runner.runs[1].environment, Contains(Pair("TELMIRA_INBOX_ID", "2")));
  // The ids of the first two runs. The second timed out, so its log line gives the limit, 5000 ms
  // as 5 s, and not the exit code 137.
  runner.ended = {{.id = 1, .exitCode = 3, .timedOut = false},
                  {.id = 2, .exitCode = 137, .timedOut = true}};
  // The event dropped earlier is reported here as well, since Received returns no log.
  const std::vector<std::string> log = hook.Tick();
  EXPECT_THAT(log, Contains(HasSubstr("too many events waiting, not run for inbox message 5")));
  EXPECT_THAT(log, Contains("event hook for inbox message 1 exited with 3"));
  EXPECT_THAT(log, Contains("event hook for inbox message 2 ended after 5 s"));
  // Both places came free, so the waiting messages 3 and 4 have started, in that order.
  ASSERT_EQ(runner.runs.size(), 4u);
  EXPECT_THAT(runner.runs[3].environment, Contains(Pair("TELMIRA_INBOX_ID", "4")));

  runner.refuse = true;
  // Runs 3 and 4 fill the limit; the end of run 3 makes room, so that Tick tries to start the
  // report and meets the refusal.
  runner.ended = {{.id = 3, .exitCode = 0, .timedOut = false}};
  hook.Reported({}, 7);
  EXPECT_THAT(hook.Tick(), Contains(HasSubstr("not started: /usr/local/bin/on-sms: No such file")));
}

}  // namespace
}  // namespace telmira::inbound
