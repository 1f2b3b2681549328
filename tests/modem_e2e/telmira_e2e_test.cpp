// telmira end to end: the built program, copied into a temporary folder with its own HOME and
// configuration folder, sends through modemsim over a real pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/modem_e2e/modemsim_process.h"
#include "tests/support/process.h"

namespace telmira {
namespace {

using namespace std::chrono_literals;
using telmira::testing::BackgroundProcess;
using telmira::testing::ModemsimProcess;
using telmira::testing::ProcessOptions;
using telmira::testing::ProcessResult;
using telmira::testing::ReadFile;
using telmira::testing::TempDir;
using telmira::testing::WriteFile;

constexpr int kSent = 200;

class TelmiraE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path built = telmira::testing::BuiltProgram("telmira");
    ASSERT_TRUE(std::filesystem::exists(built)) << built;
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::create_directories(dir_.path() / "home");
    std::filesystem::create_directories(dir_.path() / "config" / "telmira");
    std::filesystem::copy_file(built, program());
  }

  std::filesystem::path program() const { return dir_.path() / "run" / "telmira"; }
  std::string Log() const { return ReadFile(dir_.path() / "run" / "telmira.log"); }
  void WriteIni(const std::string& text) { WriteFile(dir_.path() / "run" / "telmira.INI", text); }
  void WritePortMap(const std::string& text) {
    WriteFile(dir_.path() / "config" / "telmira" / "ports", text);
  }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.workingDir = dir_.path() / "run";
    options.env["HOME"] = (dir_.path() / "home").string();
    options.env["XDG_CONFIG_HOME"] = (dir_.path() / "config").string();
    options.timeout = 60s;  // a hang is a failure, not a wait
    return options;
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    return telmira::testing::RunProcess(program(), args, Options());
  }

  static std::vector<std::string> Only(const std::vector<std::string>& commands,
                                       const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& command : commands) {
      if (command.rfind(prefix, 0) == 0) out.push_back(command);
    }
    return out;
  }

  static bool Has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
  }

  TempDir dir_;
};

TEST_F(TelmiraE2e, WorkedRunSendsOneSmsAndExits200) {
  ModemsimProcess modem(dir_.path(), {});
  ProcessResult result = Run({"-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  EXPECT_NE(result.out.find("Sent Message is successfully!"), std::string::npos) << result.out;

  std::vector<std::string> commands = modem.Commands();
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0], "ATZ");
  EXPECT_EQ(commands[1], "ATE0");
  EXPECT_EQ(commands[2], "AT+CMGF=0");
  EXPECT_EQ(commands[3], "AT+CMGS=19");
  EXPECT_EQ(commands[4], "PDU 0011000B919762214365F70000A705E8329BFD06<^Z>");
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_TRUE(Has(sms[0], "\"number\":\"+79261234567\",\"text\":\"hello\"")) << sms[0];
  EXPECT_EQ(modem.Stop().exitCode, 0);
}

// A script that closes standard output ("telmira ... >&-"): the port must not take its number, or
// the trace boxes of -DD would be written into the modem in the middle of the dialogue.
TEST_F(TelmiraE2e, ClosedStandardOutputKeepsMessagesOffThePort) {
  ModemsimProcess modem(dir_.path(), {});
  ProcessResult result =
      telmira::testing::RunProcess("/bin/sh",
                                   {"-c", "exec \"$0\" -DD -P \"$1\" +79261234567 hello >&-",
                                    program().string(), modem.device()},
                                   Options());
  EXPECT_EQ(result.exitCode, kSent) << result.err;
  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"ATZ", "ATE0", "AT+CMGF=0", "AT+CMGS=19",
                                      "PDU 0011000B919762214365F70000A705E8329BFD06<^Z>"}));
  EXPECT_EQ(modem.Outbox().size(), 1u);
}

TEST_F(TelmiraE2e, CyrillicTextGoesAsUcs2AndArrivesUnchanged) {
  ModemsimProcess modem(dir_.path(), {});
  ProcessResult result = Run({"-Q", "-P", modem.device(), "+79261234567", "Привет,", "мир!"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  // The blank between the words goes as a no-break space in UCS2 text.
  EXPECT_TRUE(Has(sms[0], "\"text\":\"Привет,\u00A0мир!\"")) << sms[0];
  EXPECT_TRUE(Has(sms[0], "\"alphabet\":\"UCS2\"")) << sms[0];
}

TEST_F(TelmiraE2e, LongTextGoesAsThreeConcatenatedPartsInOrder) {
  ModemsimProcess modem(dir_.path(), {});
  std::string text;
  for (int i = 0; i < 20; ++i) text += "part of a long text ";
  text.pop_back();
  ProcessResult result = Run({"-P", modem.device(), "+79261234567", text});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;

  std::vector<std::string> commands = modem.Commands();
  ASSERT_EQ(commands.size(), 9u);
  for (int part = 0; part < 3; ++part) {
    EXPECT_EQ(commands[3 + 2 * part].rfind("AT+CMGS=", 0), 0u) << commands[3 + 2 * part];
    EXPECT_EQ(commands[4 + 2 * part].rfind("PDU ", 0), 0u) << commands[4 + 2 * part];
  }
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 3u);
  for (int part = 1; part <= 3; ++part) {
    EXPECT_TRUE(Has(sms[part - 1], "\"part\":" + std::to_string(part) + ",\"parts\":3"))
        << sms[part - 1];
  }
  std::vector<std::string> message = modem.Outbox("message");
  ASSERT_EQ(message.size(), 1u);
  EXPECT_TRUE(Has(message[0], "\"text\":\"" + text + "\"")) << message[0];
}

TEST_F(TelmiraE2e, SplitAnswersAndAnUnsolicitedCodeDoNotBreakTheDialogue) {
  // Answers come in pieces 60 ms apart (still one cluster each); a +CMTI arrives on its own after
  // AT+CMGF=0 and is taken as the answer to whatever command is under way, which the modem answers
  // with OK as well.
  ModemsimProcess modem(dir_.path(), {"--split", "60", "--urc-after", "3", "--urc-delay", "400"});
  ProcessResult result = Run({"-Q", "-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_TRUE(Has(sms[0], "\"number\":\"+79261234567\",\"text\":\"hello\"")) << sms[0];
}

TEST_F(TelmiraE2e, ErrorOnTheSecondPartKeepsTheFirstAndSendsNoThird) {
  ModemsimProcess modem(dir_.path(), {"--fail-pdu", "2=+CMS ERROR: 500"});
  ProcessResult result =
      Run({"-Q", "-L", "-P", modem.device(), "+79261234567", std::string(400, 'x')});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  std::vector<std::string> commands = modem.Commands();
  EXPECT_EQ(Only(commands, "AT+CMGS=").size(), 2u);
  EXPECT_EQ(Only(commands, "PDU ").size(), 2u);
  EXPECT_EQ(commands.back().rfind("PDU ", 0), 0u);
  EXPECT_EQ(modem.Outbox().size(), 1u);
  EXPECT_TRUE(Has(Log(), "Sent message is Error!")) << Log();
}

TEST_F(TelmiraE2e, SmsCentreIsSetAndWrittenIntoThePdu) {
  ModemsimProcess modem(dir_.path(), {});
  ProcessResult result =
      Run({"-P", modem.device(), "-SC", "+79168999100", "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  std::vector<std::string> commands = modem.Commands();
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[2], "AT+CMGF=0");
  EXPECT_EQ(commands[3], "AT+CSCA=\"+79168999100\"");
  EXPECT_EQ(commands[4], "AT+CMGS=19");
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_TRUE(Has(sms[0], "\"smsc\":\"+79168999100\",\"modemSmsc\":\"+79168999100\"")) << sms[0];
}

TEST_F(TelmiraE2e, InitModemSectionGivesTheCommandsAndAFailingOneStopsTheDialogue) {
  {
    ModemsimProcess modem(dir_.path(), {});
    WriteIni("[INIT-MODEM]\r\n1=AT&F\r\n2=ATE0\r\n5=AT+CMEE=1\r\n");
    ProcessResult result = Run({"-P", modem.device(), "+79261234567", "hello"});
    EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
    std::vector<std::string> commands = modem.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "AT&F");
    EXPECT_EQ(commands[1], "ATE0");
    EXPECT_EQ(commands[2], "AT+CMEE=1");
    EXPECT_EQ(commands[3], "AT+CMGF=0");
  }
  std::filesystem::create_directories(dir_.path() / "second");
  ModemsimProcess modem(dir_.path() / "second", {});
  WriteIni("[INIT-MODEM]\r\n1=ATE0\r\n2=AT+UNKNOWN\r\n3=AT\r\n");
  ProcessResult result = Run({"-Q", "-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATE0", "AT+UNKNOWN"}));
  EXPECT_TRUE(modem.Outbox().empty());
}

TEST_F(TelmiraE2e, QuietRunGoesOnAfterAFailedRecipientAndReportsTheLast) {
  ModemsimProcess modem(dir_.path(), {"--fail-pdu", "1"});
  ProcessResult result = Run({"-Q", "-P", modem.device(), "+79260000001,+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  EXPECT_EQ(result.out, "");                            // no boxes with -Q
  EXPECT_EQ(Only(modem.Commands(), "ATZ").size(), 2u);  // the port was reopened for the second
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_TRUE(Has(sms[0], "\"number\":\"+79261234567\"")) << sms[0];
}

TEST_F(TelmiraE2e, WatchdogEndsARunAgainstASilentModem) {
  ModemsimProcess modem(dir_.path(), {"--silent"});
  auto start = std::chrono::steady_clock::now();
  ProcessResult result = Run({"-D", "-W", "2", "-P", modem.device(), "+79261234567", "hello"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  // Well before the 60 s answer limit of the first command.
  EXPECT_LT(took, 30s);
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ"}));
  EXPECT_TRUE(Has(Log(), "Automatic termination of the program after 2 sec")) << Log();
}

TEST_F(TelmiraE2e, HangUpMidDialogueIsALoggedPortErrorAndExit0) {
  ModemsimProcess modem(dir_.path(), {"--hangup-after", "2"});
  ProcessResult result = Run({"-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_NE(result.out.find("Sent message is Error!"), std::string::npos) << result.out;
  // Port errors are logged without -D: the upper-cased port name and what happened.
  EXPECT_TRUE(Has(Log(), "Error /DEV/PTS/")) << Log();
  EXPECT_TRUE(Has(Log(), "Port disconnected")) << Log();
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ", "ATE0"}));
}

TEST_F(TelmiraE2e, InterruptMidDialogueEndsPromptlyWithoutFurtherCommands) {
  ModemsimProcess modem(dir_.path(), {"--silent-from", "2"});
  BackgroundProcess telmira(program(), {"-Q", "-P", modem.device(), "+79261234567", "hello"},
                            Options());
  ASSERT_TRUE(modem.WaitForTranscript("<- ATE0"));
  telmira.Signal(SIGINT);
  ProcessResult result = telmira.Wait(10s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.out << result.err;
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ", "ATE0"}));
}

TEST_F(TelmiraE2e, ComPortNameGoesThroughThePortMap) {
  ModemsimProcess modem(dir_.path(), {});
  WritePortMap("# test modem\nCOM7=" + modem.device() + "\n");
  ProcessResult result = Run({"-P", "com7", "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, kSent) << result.out << result.err;
  EXPECT_EQ(modem.Outbox().size(), 1u);
  // COM7 was remembered, so the next run needs no -P.
  ProcessResult again = Run({"-Q", "+79261234567", "again"});
  EXPECT_EQ(again.exitCode, kSent) << again.out << again.err;
  EXPECT_EQ(modem.Outbox().size(), 2u);
}

TEST_F(TelmiraE2e, UnmappedComPortFailsLikeAPortThatCannotBeOpened) {
  WritePortMap("COM7=/dev/null-modem-that-is-not-there\n");
  ProcessResult result = Run({"-Q", "-W", "2", "-P", "COM8", "+79261234567", "hello"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(Has(Log(), "Error COM8: Error reopening Port (COM8 is not in the port map")) << Log();
}

}  // namespace
}  // namespace telmira
