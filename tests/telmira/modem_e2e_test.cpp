// telmira end to end against modemsim over a real pseudo-terminal, from its sandbox: the native
// program on the pseudo-terminal itself, and telmira.exe under Wine on COM5 (the prefix's COM5 is
// linked to the pseudo-terminal). One table of cases for both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace telmira {
namespace {

using namespace std::chrono_literals;
using telmira::testing::Build;
using telmira::testing::ModemsimProcess;
using telmira::testing::ProcessResult;
using telmira::testing::TelmiraSandbox;
using telmira::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kSent = 200;

std::vector<std::string> Only(const std::vector<std::string>& commands, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& command : commands) {
    if (command.rfind(prefix, 0) == 0) out.push_back(command);
  }
  return out;
}

class TelmiraModem : public testing::EndToEnd {
 protected:
  // modemsim with its outbox and transcript in `folder` of the sandbox.
  std::unique_ptr<ModemsimProcess> StartModem(const std::vector<std::string>& faults,
                                              const std::string& folder = "modem") {
    std::filesystem::create_directories(sandbox().root() / folder);
    auto modem = std::make_unique<ModemsimProcess>(sandbox().root() / folder, faults);
    port_ = sandbox().PortFor(modem->device());
    return modem;
  }
  // The port name the program is given for the modem.
  const std::string& port() const { return port_; }
  ProcessResult Run(const std::vector<std::string>& args) { return sandbox().Run(args); }

 private:
  std::string port_;
};

TEST_P(TelmiraModem, WorkedRunSendsOneSmsAndExits200) {
  auto modem = StartModem({});
  ProcessResult result = Run({"-P", port(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  if (sandbox().BoxesOnStandardOutput()) {
    EXPECT_THAT(result.out, HasSubstr("Sent Message is successfully!"));
  }
  EXPECT_EQ(modem->Commands(),
            (std::vector<std::string>{"ATZ", "ATE0", "AT+CMGF=0", "AT+CMGS=19",
                                      "PDU 0011000B919762214365F70000A705E8329BFD06<^Z>"}));
  std::vector<std::string> sms = modem->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_THAT(sms[0], HasSubstr("\"number\":\"+79261234567\",\"text\":\"hello\""));
  EXPECT_EQ(modem->Stop().exitCode, 0);
}

TEST_P(TelmiraModem, CyrillicTextGoesAsUcs2AndArrivesUnchanged) {
  auto modem = StartModem({});
  ProcessResult result = Run({"-Q", "-P", port(), "+79261234567", "Привет,", "мир!"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  std::vector<std::string> sms = modem->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  // The blank between the words goes as a no-break space in UCS2 text.
  EXPECT_THAT(sms[0], HasSubstr("\"text\":\"Привет,\u00A0мир!\""));
  EXPECT_THAT(sms[0], HasSubstr("\"alphabet\":\"UCS2\""));
}

TEST_P(TelmiraModem, LongTextGoesAsThreeConcatenatedPartsInOrder) {
  auto modem = StartModem({});
  std::string text;
  for (int i = 0; i < 20; ++i) text += "part of a long text ";
  text.pop_back();
  ProcessResult result = Run({"-P", port(), "+79261234567", text});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;

  std::vector<std::string> commands = modem->Commands();
  ASSERT_EQ(commands.size(), 9u);
  for (int part = 0; part < 3; ++part) {
    EXPECT_THAT(commands[3 + 2 * part], StartsWith("AT+CMGS="));
    EXPECT_THAT(commands[4 + 2 * part], StartsWith("PDU "));
  }
  std::vector<std::string> sms = modem->Outbox();
  ASSERT_EQ(sms.size(), 3u);
  for (int part = 1; part <= 3; ++part) {
    EXPECT_THAT(sms[part - 1], HasSubstr("\"part\":" + std::to_string(part) + ",\"parts\":3"));
  }
  std::vector<std::string> message = modem->Outbox("message");
  ASSERT_EQ(message.size(), 1u);
  EXPECT_THAT(message[0], HasSubstr("\"text\":\"" + text + "\""));
}

TEST_P(TelmiraModem, SplitAnswersAndAnUnsolicitedCodeDoNotBreakTheDialogue) {
  // Answers come in pieces 60 ms apart (still one cluster each); a +CMTI arrives on its own after
  // AT+CMGF=0 and is taken as the answer to whatever command is under way, which the modem answers
  // with OK as well.
  auto modem = StartModem({"--split", "60", "--urc-after", "3", "--urc-delay", "400"});
  ProcessResult result = Run({"-Q", "-P", port(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  std::vector<std::string> sms = modem->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_THAT(sms[0], HasSubstr("\"number\":\"+79261234567\",\"text\":\"hello\""));
}

TEST_P(TelmiraModem, ErrorOnTheSecondPartKeepsTheFirstAndSendsNoThird) {
  auto modem = StartModem({"--fail-pdu", "2=+CMS ERROR: 500"});
  ProcessResult result = Run({"-Q", "-L", "-P", port(), "+79261234567", std::string(400, 'x')});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  std::vector<std::string> commands = modem->Commands();
  EXPECT_EQ(Only(commands, "AT+CMGS=").size(), 2u);
  EXPECT_EQ(Only(commands, "PDU ").size(), 2u);
  EXPECT_THAT(commands.back(), StartsWith("PDU "));
  EXPECT_EQ(modem->Outbox().size(), 1u);
  EXPECT_THAT(sandbox().Log(), HasSubstr("Sent message is Error!"));
}

TEST_P(TelmiraModem, SmsCentreIsSetAndWrittenIntoThePdu) {
  auto modem = StartModem({});
  ProcessResult result = Run({"-P", port(), "-SC", "+79168999100", "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  std::vector<std::string> commands = modem->Commands();
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[2], "AT+CMGF=0");
  EXPECT_EQ(commands[3], "AT+CSCA=\"+79168999100\"");
  EXPECT_EQ(commands[4], "AT+CMGS=19");
  std::vector<std::string> sms = modem->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_THAT(sms[0], HasSubstr("\"smsc\":\"+79168999100\",\"modemSmsc\":\"+79168999100\""));
}

TEST_P(TelmiraModem, InitModemSectionGivesTheCommandsAndAFailingOneStopsTheDialogue) {
  {
    auto modem = StartModem({});
    sandbox().WriteIni("[INIT-MODEM]\r\n1=AT&F\r\n2=ATE0\r\n5=AT+CMEE=1\r\n");
    ProcessResult result = Run({"-P", port(), "+79261234567", "hello"});
    EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
    std::vector<std::string> commands = modem->Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "AT&F");
    EXPECT_EQ(commands[1], "ATE0");
    EXPECT_EQ(commands[2], "AT+CMEE=1");
    EXPECT_EQ(commands[3], "AT+CMGF=0");
  }
  auto modem = StartModem({}, "second");
  sandbox().WriteIni("[INIT-MODEM]\r\n1=ATE0\r\n2=AT+UNKNOWN\r\n3=AT\r\n");
  ProcessResult result = Run({"-Q", "-P", port(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"ATE0", "AT+UNKNOWN"}));
  EXPECT_TRUE(modem->Outbox().empty());
}

TEST_P(TelmiraModem, QuietRunGoesOnAfterAFailedRecipientAndReportsTheLast) {
  auto modem = StartModem({"--fail-pdu", "1"});
  ProcessResult result = Run({"-Q", "-P", port(), "+79260000001,+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err << sandbox().Log();
  EXPECT_EQ(result.out, "");                             // no boxes with -Q
  EXPECT_EQ(Only(modem->Commands(), "ATZ").size(), 2u);  // the port was reopened for the second
  std::vector<std::string> sms = modem->Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_THAT(sms[0], HasSubstr("\"number\":\"+79261234567\""));
}

TEST_P(TelmiraModem, WatchdogEndsARunAgainstASilentModem) {
  auto modem = StartModem({"--silent"});
  auto start = std::chrono::steady_clock::now();
  ProcessResult result = Run({"-D", "-W", "2", "-P", port(), "+79261234567", "hello"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  // Well before the 60 s answer limit of the first command.
  EXPECT_LT(took, 30s);
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"ATZ"}));
  EXPECT_THAT(sandbox().Log(), HasSubstr("Automatic termination of the program after 2 sec"));
}

TEST_P(TelmiraModem, HangUpMidDialogueIsALoggedPortErrorAndExit0) {
  auto modem = StartModem({"--hangup-after", "2"});
  ProcessResult result = Run({"-P", port(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  if (sandbox().BoxesOnStandardOutput()) {
    EXPECT_THAT(result.out, HasSubstr("Sent message is Error!"));
  }
  // Port errors are logged without -D: the upper-cased port name and what happened.
  std::string upperPort = port();
  std::transform(upperPort.begin(), upperPort.end(), upperPort.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_THAT(sandbox().Log(), HasSubstr("Error " + upperPort));
  EXPECT_THAT(sandbox().Log(), HasSubstr("Port disconnected"));
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"ATZ", "ATE0"}));
}

TEST_P(TelmiraModem, APortThatCannotBeOpenedIsALoggedErrorAndExit0) {
  const std::string missing = wine() ? "COM9" : "/dev/null-modem-that-is-not-there";
  ProcessResult result = Run({"-Q", "-W", "2", "-P", missing, "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_THAT(sandbox().Log(), HasSubstr("Error reopening Port ("));
}

// Why a run did not send reaches a redirected standard error ("telmira.exe ... 2>err.txt" from a
// batch file): telmira.exe has no console of its own, and tells it as the Linux program does.
TEST_P(TelmiraModem, WhyARunDidNotSendReachesARedirectedStandardError) {
  struct Row {
    const char* name;
    std::vector<std::string> faults;  // modemsim's; none: no modem at all
    std::vector<std::string> args;    // "PORT" stands for the modem's port
    std::vector<std::string> told;    // lines of standard error, each from its start
  };
  const std::string missing = wine() ? "COM7" : "/dev/ttyUSB9";
  const Row rows[] = {
      {"missing port",
       {},
       {"-W", "2", "-P", missing, "+79261234567", "hi"},
       {"telmira: " + std::string(wine() ? "COM7" : "/DEV/TTYUSB9") + ": Error reopening Port (" +
            (wine() ? "COM7: File not found.)" : "no device /DEV/TTYUSB9)"),
        "telmira: time limit of 2 s reached: 0 of 1 messages accepted; not reached: "
        "+79261234567"}},
      {"silent modem",
       {"--silent"},
       {"-W", "2", "-P", "PORT", "+79261234567", "hi"},
       {"telmira: time limit of 2 s reached: 0 of 1 messages accepted; not reached: "
        "+79261234567"}},
      {"+CMS ERROR",
       {"--fail-pdu", "1=+CMS ERROR: 38"},
       {"-W", "60", "-P", "PORT", "+79261234567", "hi"},
       {"telmira: the modem refused: +CMS ERROR: 38 (network out of order)"}},
      // The first SMS takes five commands; from the sixth on the modem is silent.
      {"time limit after one of two",
       {"--silent-from", "6"},
       {"-Q", "-W", "10", "-P", "PORT", "+79261234567,+79262909090", "hi"},
       {"telmira: time limit of 10 s reached: 1 of 2 messages accepted; not reached: "
        "+79262909090"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ModemsimProcess> modem;
    if (!row.faults.empty()) modem = StartModem(row.faults, std::string("modem-") + row.name);
    std::vector<std::string> args = row.args;
    std::replace(args.begin(), args.end(), std::string("PORT"), port());
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string err = result.err;
    std::erase(err, '\r');
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = err.find('\n', at);
      lines.push_back(err.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? err.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), row.told.size()) << err;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(row.told[i]));
  }
}

// Fast answers under load: several runs of many recipients each on an instantly answering modem.
// Every answer is taken (no command waits out its 60 s, none is sent twice) and every SMS arrives
// once. The Windows build once lost about one answer in a few hundred here: an answer that came
// before the worker saw its command's write finished made the next command find the write still
// running, and that command was dropped.
TEST_P(TelmiraModem, FastRunsOfManyRecipientsLoseNoAnswer) {
  constexpr int kRuns = 6;
  constexpr int kRecipients = 400;
  auto modem = StartModem({});
  std::string numbers;
  for (int i = 0; i < kRecipients; ++i) {
    std::string digits = std::to_string(i);
    numbers += "+7926" + std::string(6 - digits.size(), '0') + digits + "\r\n";
  }
  WriteFile(sandbox().workDir() / "phones.txt", numbers);
  for (int run = 0; run < kRuns; ++run) {
    ProcessResult result = Run({"-FA", "-Q", "-W", "60", "-P", port(), "phones.txt", "hello"});
    ASSERT_EQ(result.exitCode, kSent) << "run " << run << ": " << result.err;
  }
  const std::vector<std::string> commands = modem->Commands();
  EXPECT_EQ(Only(commands, "AT+CMGS=").size(), std::size_t{kRuns * kRecipients});
  EXPECT_EQ(Only(commands, "PDU ").size(), std::size_t{kRuns * kRecipients});
  EXPECT_EQ(Only(commands, "ATZ").size(), std::size_t{kRuns});  // one preparation per run
  // Each recipient got one SMS from each run.
  std::map<std::string, int> received;
  for (const std::string& line : modem->Outbox()) {
    const std::size_t at = line.find("\"number\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    ++received[line.substr(at + 10, 12)];
  }
  EXPECT_EQ(received.size(), std::size_t{kRecipients});
  for (const auto& [number, count] : received) EXPECT_EQ(count, kRuns) << number;
}

INSTANTIATE_TEST_SUITE_P(Builds, TelmiraModem, ::testing::ValuesIn(testing::kBuilds),
                         testing::BuildParamName);

// ---- The native program's own edges: standard streams, POSIX signals, the port map ----

// A script that closes standard output ("telmira ... >&-"): the port must not take its number, or
// the trace boxes of -DD would be written into the modem in the middle of the dialogue.
TEST(TelmiraNativeModem, ClosedStandardOutputKeepsMessagesOffThePort) {
  TelmiraSandbox sandbox(Build::kNative);
  ModemsimProcess modem(sandbox.root(), {});
  ProcessResult result =
      telmira::testing::RunProcess("/bin/sh",
                                   {"-c", "exec \"$0\" -DD -P \"$1\" +79261234567 hello >&-",
                                    sandbox.program().string(), modem.device()},
                                   sandbox.Options());
  EXPECT_EQ(result.exitCode, kSent) << result.err;
  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"ATZ", "ATE0", "AT+CMGF=0", "AT+CMGS=19",
                                      "PDU 0011000B919762214365F70000A705E8329BFD06<^Z>"}));
  EXPECT_EQ(modem.Outbox().size(), 1u);
}

TEST(TelmiraNativeModem, InterruptMidDialogueEndsPromptlyWithoutFurtherCommands) {
  TelmiraSandbox sandbox(Build::kNative);
  ModemsimProcess modem(sandbox.root(), {"--silent-from", "2"});
  auto telmira = sandbox.Start({"-Q", "-P", modem.device(), "+79261234567", "hello"});
  ASSERT_TRUE(modem.WaitForTranscript("<- ATE0"));
  telmira->Signal(SIGINT);
  ProcessResult result = telmira->Wait(10s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.out << result.err;
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ", "ATE0"}));
}

TEST(TelmiraNativeModem, ComPortNameGoesThroughThePortMap) {
  TelmiraSandbox sandbox(Build::kNative);
  ModemsimProcess modem(sandbox.root(), {});
  WriteFile(sandbox.root() / "config" / "telmira" / "ports",
            "# test modem\nCOM7=" + modem.device() + "\n");
  ProcessResult result = sandbox.Run({"-P", "com7", "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  EXPECT_EQ(modem.Outbox().size(), 1u);
  // COM7 was remembered, so the next run needs no -P.
  ProcessResult again = sandbox.Run({"-Q", "+79261234567", "again"});
  EXPECT_EQ(again.exitCode, kSent) << again.out << again.err;
  EXPECT_EQ(modem.Outbox().size(), 2u);
}

TEST(TelmiraNativeModem, UnmappedComPortFailsLikeAPortThatCannotBeOpened) {
  TelmiraSandbox sandbox(Build::kNative);
  WriteFile(sandbox.root() / "config" / "telmira" / "ports",
            "COM7=/dev/null-modem-that-is-not-there\n");
  ProcessResult result = sandbox.Run({"-Q", "-W", "2", "-P", "COM8", "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_THAT(sandbox.Log(),
              HasSubstr("Error COM8: Error reopening Port (COM8 is not in the port map"));
}

}  // namespace
}  // namespace telmira
