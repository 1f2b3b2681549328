// telmiractl run as a process against both engines: the forms of send, what status, list, cancel
// and modems show (also as JSON), and the refusals with their exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/queue/queue_engines.h"

namespace telmira::testing {
namespace {

using queue::State;
using ::testing::HasSubstr;

// Runs the built telmiractl as a child process and checks its exit status and output, then looks
// at the same queue from inside the test. Run passes the fixture's url_ to each call, so rows
// written by the process can be read through Open(), and rows put there by the test show up in the
// program's output. Id turns the output of a successful send into the row's ID, which later calls
// pass back to status and cancel. The parameterized cases run once per engine; the last test
// stands apart and does without the fixture's queue.
class Telmiractl : public QueueTest {
 protected:
  // The queue option goes ahead of the subcommand, where the free words of a send cannot take it
  // in. Commands run in the test's directory, so cases can name files relatively, as in
  // "list.tsv".
  ProcessResult Run(std::vector<std::string> args, std::optional<std::string> input = {}) {
    args.insert(args.begin(), {"--queue", url_});
    ProcessOptions options;
    options.stdinText = std::move(input);
    options.workingDir = dir_.path();
    options.timeout = std::chrono::seconds(60);
    return RunProcess(BuiltProgram("telmiractl"), args, options);
  }
  // The output is the ID and a newline; stoll stops at the newline. If send fails, its error text
  // is reported first, and stoll then throws on output that does not begin with a number, which
  // ends the test.
  std::int64_t Id(const ProcessResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::stoll(r.out);
  }
};

TEST_P(Telmiractl, SendTakesWordsAFileAndStandardInput) {
  const auto words = Id(Run({"send", "+491701234567", "Hello", "world"}));
  // A message file in the family's code page (Windows-1251): "Привет".
  WriteFile(dir_ / "message.txt", "\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
  // The word "=" makes the next argument a file to read the text from. The file's closing CR LF is
  // not part of the stored text checked below.
  const auto file =
      Id(Run({"send", "--group", "office", "--flash", "0049123", "=", "message.txt"}));
  // A lone "-" takes the text from standard input, again without the final newline.
  const auto input = Id(Run({"send", "--priority", "7", "--not-before", "+1h", "12345", "-"},
                            "from standard input\n"));
  // The first --json comes before the number and is an option; the second comes after it and is
  // the message. The output is then an object, which Id could not parse.
  const ProcessResult json = Run({"send", "--json", "777", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_THAT(json.out, ::testing::MatchesRegex("\\{\"id\":[0-9]+\\}\n"));

  auto q = Open();
  EXPECT_EQ(q->Get(words)->text, "Hello world");
  const auto fromFile = q->Get(file);
  EXPECT_EQ(fromFile->text, "Привет");
  EXPECT_EQ(fromFile->group, "office");
  EXPECT_TRUE(fromFile->flash);
  EXPECT_EQ(fromFile->source, "telmiractl");
  const auto fromInput = q->Get(input);
  EXPECT_EQ(fromInput->text, "from standard input");
  EXPECT_EQ(fromInput->priority, 7);
  // Only the presence of a time is checked, not its value.
  ASSERT_TRUE(fromInput->notBefore);
  // The words after the number are the text, an option's name among them too.
  EXPECT_EQ(q->Get(words + 3)->text, "--json");
}

TEST_P(Telmiractl, StatusListAndCancelShowWhatBecameOfAMessage) {
  const auto first = Id(Run({"send", "111", "first"}));
  const auto second = Id(Run({"send", "222", "second"}));
  auto q = Open();
  // Claiming exactly one row leaves the second queued for the list and cancel checks. The same
  // worker name then carries the first through submitting to failed.
  ASSERT_EQ(q->Claim(Worker("w1")).size(), 1u);  // the first
  ASSERT_TRUE(q->MarkSubmitting(first, "w1"));
  ASSERT_TRUE(q->MarkFailed(first, "w1", 38, "+CMS ERROR: 38 (network out of order)", false));

  const ProcessResult status = Run({"status", std::to_string(first)});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_THAT(status.out, HasSubstr("state: failed\n"));
  EXPECT_THAT(status.out, HasSubstr("error code: 38\n"));
  EXPECT_THAT(status.out, HasSubstr("error: +CMS ERROR: 38 (network out of order)\n"));
  EXPECT_THAT(status.out, HasSubstr("modem: modem-w1\n"));
  const ProcessResult json = Run({"status", "--json", std::to_string(first)});
  EXPECT_THAT(json.out, HasSubstr("\"state\":\"failed\""));
  EXPECT_THAT(json.out, HasSubstr("\"error_code\":38"));

  const ProcessResult queued = Run({"list", "--state", "queued"});
  EXPECT_EQ(queued.exitCode, 0);
  // The recipients tell the rows apart: 222 is still queued, 111 has failed.
  EXPECT_THAT(queued.out, HasSubstr("222"));
  EXPECT_THAT(queued.out, ::testing::Not(HasSubstr("111")));
  // The later of the two messages has to open the array.
  EXPECT_THAT(Run({"list", "--json"}).out,
              ::testing::StartsWith("[{\"id\":" + std::to_string(second)));

  EXPECT_EQ(Run({"cancel", std::to_string(second)}).exitCode, 0);
  EXPECT_EQ(Open()->Get(second)->state, State::kCancelled);
  // Status 4 means the message exists but has left the queued state; an unknown ID gives 3, for
  // status and cancel alike.
  const ProcessResult again = Run({"cancel", std::to_string(first)});
  EXPECT_EQ(again.exitCode, 4);
  EXPECT_THAT(again.err, HasSubstr("is failed, no longer queued"));
  EXPECT_EQ(Run({"status", "999"}).exitCode, 3);
  EXPECT_EQ(Run({"cancel", "999"}).exitCode, 3);
}

TEST_P(Telmiractl, ModemsShowsWhatTheWorkersReported) {
  queue::ModemReport report;
  report.name = "left";
  report.device = "/dev/serial/by-id/usb-modem-if00";
  report.state = "ready";
  report.signal = 17;
  Open()->ReportModem(report);
  const ProcessResult text = Run({"modems"});
  EXPECT_EQ(text.exitCode, 0);
  // The pattern fixes the order of the columns but not their widths. Its leading newline requires
  // another line above the modem's row.
  EXPECT_THAT(text.out, ::testing::ContainsRegex(
                            "\nleft +ready +17 +0 +0 +- +/dev/serial/by-id/usb-modem-if00\n"));
  EXPECT_THAT(Run({"modems", "--json"}).out, HasSubstr("{\"name\":\"left\","));
}

TEST_P(Telmiractl, InboxShowsReceivedMessagesAndStatusShowsTheReport) {
  auto q = Open();
  queue::InboxMessage old;
  old.sender = "+79161112233";
  old.text = "old one";
  old.modem = "m1";
  // Times are in milliseconds: 2 * 3600 * 1000 = 7,200,000, two hours before the queue's clock.
  old.received = q->Now() - 2 * 3600 * 1000;
  q->StoreInbox(old);
  queue::InboxMessage fresh = old;
  fresh.text = "Привет, мир";
  // The copy must not keep the old time. The 0 does not stay as the time received either, since
  // this row passes the --since 08:00 filter below.
  fresh.received = 0;
  fresh.parts = 3;
  // Gives the "incomplete" note in the text output and "complete":false in the JSON.
  fresh.complete = false;
  q->StoreInbox(fresh);
  const ProcessResult all = Run({"inbox"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("Привет, мир  (incomplete: parts missing)\n"));
  EXPECT_THAT(all.out, HasSubstr("old one\n"));
  // The test's clock stands at 09:00; "old one" came at 07:00.
  const ProcessResult recent = Run({"inbox", "--since", "2026-12-26T08:00Z", "--json"});
  EXPECT_EQ(recent.exitCode, 0) << recent.err;
  EXPECT_THAT(recent.out, HasSubstr("\"text\":\"Привет, мир\""));
  EXPECT_THAT(recent.out, HasSubstr("\"parts\":3,\"complete\":false"));
  EXPECT_THAT(recent.out, ::testing::Not(HasSubstr("old one")));
  EXPECT_EQ(Run({"inbox", "--since", "-1h"}).exitCode, 0);
  EXPECT_EQ(Run({"inbox", "--since", "yesterday"}).exitCode, 2);

  // A sent message whose report said its validity ran out.
  const auto id = Id(Run({"send", "--report", "111", "report me"}));
  ASSERT_EQ(q->Claim(Worker("w1")).size(), 1u);
  ASSERT_TRUE(q->MarkSubmitting(id, "w1"));
  // The reference 42 and the worker's modem are what the report below has to match.
  ASSERT_TRUE(q->MarkSent(id, "w1", {42}));
  queue::DeliveryReport report;
  report.modem = "modem-w1";
  report.reference = 42;
  // 0x46 is 4 * 16 + 6 = 70, the decimal number that status prints.
  report.status = 0x46;
  report.state = "failed";
  report.meaning = "validity period expired";
  // The returned ID shows that the report found its message.
  ASSERT_EQ(q->RecordReport(report), id);
  EXPECT_THAT(Run({"status", std::to_string(id)}).out,
              HasSubstr("delivery report: failed, validity period expired (status 70)\n"));
  EXPECT_THAT(Run({"status", "--json", std::to_string(id)}).out,
              HasSubstr("\"report_meaning\":\"validity period expired\""));
}

TEST_P(Telmiractl, ImportQueuesAFileOfLinesInOneTransaction) {
  // Each line is a number, a tab and the text. The empty line is skipped, so four lines give three
  // messages and three lines of output.
  WriteFile(dir_ / "list.tsv", "111\tone\n222\ttwo\n\n333\tthree\n");
  const ProcessResult r = Run({"import", "list.tsv"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  WriteFile(dir_ / "bad.tsv", "444\tfine\n55x\tbad number\n");
  const ProcessResult bad = Run({"import", "bad.tsv"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("line 2: the recipient \"55x\""));
  EXPECT_EQ(Open()->CountByState().at(State::kQueued), 3) << "nothing of the refused file";
}

// One refused call: its arguments, the exit status expected and a fragment to find on standard
// error.
struct Refusal {
  std::vector<std::string> args;
  int status;
  const char* says;
};

TEST_P(Telmiractl, RefusesWhatCannotBeSentAndQueuesNothing) {
  // Status 2 goes with a command line that cannot be understood, 1 with a well-formed one whose
  // number, file or validity is refused.
  const Refusal refusals[] = {
      {{"send", "12 34", "text"}, 1, "holds a character other than digits"},
      {{"send", "1234", "=", "missing.txt"}, 1, "cannot read missing.txt"},
      {{"send", "1234"}, 2, "needs a TEXT"},
      {{"send", "--validity", "1", "1234", "x"}, 1, "outside 5 minutes to 63 weeks"},
      {{"send", "--not-before", "soon", "1234", "x"}, 2, "is no time"},
      {{"send", "--colour", "red", "1234", "x"}, 2, "no option --colour"},
      {{"list", "--state", "lost"}, 2, "is none of queued"},
      {{"status", "abc"}, 2, "needs one message ID"},
      {{"launch"}, 2, "unknown command launch"},
  };
  // The checks do not stop the loop, so one wrong row does not hide the others; the subcommand is
  // printed to tell which row failed.
  for (const Refusal& r : refusals) {
    const ProcessResult result = Run(r.args);
    EXPECT_EQ(result.exitCode, r.status) << r.args[0] << " " << result.err;
    EXPECT_THAT(result.err, HasSubstr(r.says)) << r.args[0];
  }
  // Checked once after all the calls: a send that got through would have left a row.
  EXPECT_TRUE(Open()->List({}).empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, Telmiractl, ::testing::ValuesIn(kEngines), EngineName);

TEST(TelmiractlQueue, WithoutAUrlTheUsersOwnFileIsUsedAndABadUrlIsRefused) {
  TempDir home;
  ProcessOptions options;
  options.env = {{"HOME", home.path().string()}};
  // Either variable, inherited from the caller, could decide the queue's place instead of HOME.
  options.unsetEnv = {"XDG_STATE_HOME", "TELMIRA_QUEUE"};
  const ProcessResult sent = RunProcess(BuiltProgram("telmiractl"), {"send", "123", "hi"}, options);
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  // The folders under the temporary home are made by telmiractl itself.
  EXPECT_TRUE(std::filesystem::exists(home / ".local/state/telmira/queue.db"));

  const ProcessResult bad =
      RunProcess(BuiltProgram("telmiractl"), {"--queue", "mysql://db/x", "list"}, options);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("neither sqlite:PATH nor postgresql://"));
  // libpq takes a host that begins with a slash as the folder of a Unix socket. This folder does
  // not exist, so the connection fails without any server or network.
  const ProcessResult away = RunProcess(
      BuiltProgram("telmiractl"),
      {"--queue", "postgresql:///none?host=" + (home / "no-server").string(), "list"}, options);
  EXPECT_EQ(away.exitCode, 1);
  EXPECT_THAT(away.err, HasSubstr("cannot reach the queue's database"));
}

}  // namespace
}  // namespace telmira::testing
