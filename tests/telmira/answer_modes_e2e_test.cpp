// telmira end to end in both ways of waiting for answers (the default mode and fast answers, -FA):
// the built program, in the sandbox of the end-to-end tests (its own folders, HOME and
// configuration), sends through modemsim over a real pseudo-terminal. Every case runs in both modes
// from one table; a few cases only make sense in fast mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using telmira::testing::ModemsimProcess;
using telmira::testing::ProcessResult;
using telmira::testing::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

enum class Mode { kDefault, kFast };

std::string LongText() {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "part of a long text ";
  text.pop_back();
  return text;
}

struct Case {
  const char* name;
  std::vector<std::string> modem;    // modemsim's faults
  std::vector<std::string> options;  // telmira's, before the recipients (-Q -D always)
  std::string recipients;
  std::string text;
  std::string ini;  // the INI file beside the program; empty: none
  int exitCode;
  std::size_t sms;                         // what the modem accepted
  std::vector<std::string> firstCommands;  // the commands the modem got first
  std::vector<std::string> logHas;         // parts of the log
};

const std::string kHelloPdu = "PDU 0011000B919762214365F70000A705E8329BFD06<^Z>";

// The modem link end to end, in both modes.
const Case kBothModes[] = {
    {"WorkedRun",
     {},
     {},
     "+79261234567",
     "hello",
     "",
     200,
     1,
     {"ATZ", "ATE0", "AT+CMGF=0", "AT+CMGS=19", kHelloPdu},
     {"From COM: +CMGS: 1"}},
    {"ThreeParts", {}, {}, "+79261234567", LongText(), "", 200, 3, {}, {}},
    {"ErrorOnTheSecondPart",
     {"--fail-pdu", "2=+CMS ERROR: 500"},
     {"-L"},
     "+79261234567",
     std::string(400, 'x'),
     "",
     0,
     1,
     {},
     {"From COM: +CMS ERROR: 500", "Sent message is Error!"}},
    {"SmsCentre",
     {},
     {"-SC", "+79168999100"},
     "+79261234567",
     "hello",
     "",
     200,
     1,
     {"ATZ", "ATE0", "AT+CMGF=0", "AT+CSCA=\"+79168999100\"", "AT+CMGS=19"},
     {}},
    {"CustomInitModem",
     {},
     {},
     "+79261234567",
     "hello",
     "[INIT-MODEM]\r\n1=AT&F\r\n2=ATE0\r\n5=AT+CMEE=1\r\n",
     200,
     1,
     {"AT&F", "ATE0", "AT+CMEE=1", "AT+CMGF=0"},
     {}},
    {"TwoRecipientsTheFirstFails",
     {"--fail-pdu", "1"},
     {},
     "+79260000001,+79261234567",
     "hello",
     "",
     0,  // the second was taken, but not every message of the run
     1,
     {"ATZ", "ATE0", "AT+CMGF=0", "AT+CMGS=19", "PDU 0011000B919762000000F10000A705E8329BFD06<^Z>",
      "ATZ"},
     {}},
    {"WatchdogAgainstASilentModem",
     {"--silent"},
     {"-W", "2"},
     "+79261234567",
     "hello",
     "",
     0,
     0,
     {"ATZ"},
     {"Automatic termination of the program after 2 sec"}},
    {"HangUp",
     {"--hangup-after", "2"},
     {},
     "+79261234567",
     "hello",
     "",
     0,
     0,
     {"ATZ", "ATE0"},
     {"Error /dev/pts/", "Port disconnected"}},
    // A modem that answers late: its echo is no answer, the PDU waits for +CMGS.
    {"SlowModem", {"--delay", "300"}, {}, "+79261234567", "hello", "", 200, 1, {}, {"+CMGS: 1"}},
    // A modem that ignores ATE0 and echoes even the PDU.
    {"ModemIgnoresAte0",
     {"--ignore-ate0"},
     {},
     "+79261234567",
     "hello",
     "",
     200,
     1,
     {},
     {"+CMGS: 1"}},
    // A +CMTI (and a +CMTI before every answer) while the network decides.
    {"CmtiWhileTheNetworkDecides",
     {"--network-delay", "400", "--urc-flood", "1"},
     {},
     "+79261234567",
     "hello",
     "",
     200,
     1,
     {},
     {"+CMGS: 1"}},
    // Bytes no modem sends, in answer to the PDU: not accepted, the time limit ends the run.
    {"GarbageAnswerToThePdu",
     {"--error-on", "PDU", "--error-text", "#\x13\xF0~~"},
     {"-W", "3"},
     "+79261234567",
     "hello",
     "",
     0,
     0,
     {},
     {"Automatic termination of the program after 3 sec"}},
    // +CMGS with no OK behind it: the modem took the message.
    {"CmgsWithoutOk",
     {"--cmgs-without-ok"},
     {},
     "+79261234567",
     "hello",
     "",
     200,
     1,
     {},
     {"From COM: +CMGS: 1"}},
    // A device that answers OK to everything: no prompt, so the PDU is never typed, and nothing
    // counts as sent.
    {"OkToEverything",
     {"--ok-to-everything"},
     {"-L"},
     "+79261234567",
     "hello",
     "",
     0,
     0,
     {"ATZ", "ATE0", "AT+CMGF=0", "AT+CMGS=19"},
     {"Sent message is Error!"}},
};

// Only fast answers look inside an answer as it comes.
const Case kFastOnly[] = {
    {"FloodOfUnsolicitedCodes",
     {"--urc-flood", "4", "--urc-after", "2", "--urc-after", "5"},
     {},
     "+79261234567",
     LongText(),
     "",
     200,
     3,
     {},
     {"RING", "+CMGS: 3"}},
    {"AnswersSplitInsideTheFinalCode",
     {"--split-final", "40"},
     {},
     "+79261234567,+79262909090",
     "hello",
     "",
     200,
     2,
     {},
     {"From COM: OK", "+CMGS: 2"}},
    {"EchoLeftOnBySplitAnswers",
     {"--ignore-ate0", "--split", "30"},
     {},
     "+79261234567",
     "hello",
     "",
     200,
     1,
     {},
     {"+CMGS: 1"}},
};

class AnswerModes : public ::testing::TestWithParam<std::tuple<Case, Mode>> {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) { return sandbox_.Run(args); }

  std::string Log() const { return ReadFile(sandbox_.programDir() / "telmira.log"); }

  void RunCase() {
    const auto& [c, mode] = GetParam();
    ModemsimProcess modem(sandbox_.root(), c.modem);
    if (!c.ini.empty()) sandbox_.WriteIni(c.ini);
    std::vector<std::string> args = {"-Q", "-D"};
    if (mode == Mode::kFast) args.push_back("-FA");
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-P", modem.device(), c.recipients, c.text});
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err << Log();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(modem.Outbox().size(), c.sms) << Log();
    std::vector<std::string> commands = modem.Commands();
    ASSERT_GE(commands.size(), c.firstCommands.size()) << Log();
    commands.resize(c.firstCommands.size());
    EXPECT_EQ(commands, c.firstCommands);
    for (const std::string& part : c.logHas) EXPECT_THAT(Log(), HasSubstr(part));
    if (c.exitCode != 200) {
      EXPECT_THAT(Log(), Not(HasSubstr("Sent Message is successfully!")));
    }
  }

  telmira::testing::TelmiraSandbox sandbox_{telmira::testing::Build::kNative};
};

TEST_P(AnswerModes, Case) { RunCase(); }

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, Mode>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Mode::kFast ? "_Fast" : "_Default");
}

INSTANTIATE_TEST_SUITE_P(BothModes, AnswerModes,
                         ::testing::Combine(::testing::ValuesIn(kBothModes),
                                            ::testing::Values(Mode::kDefault, Mode::kFast)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(FastOnly, AnswerModes,
                         ::testing::Combine(::testing::ValuesIn(kFastOnly),
                                            ::testing::Values(Mode::kFast)),
                         CaseName);

// Fast answers chosen in the INI file: the port stays open for both recipients and the long
// messages take their references from the user's counter, one after the other.
TEST(FastAnswersFromTheIniFile, CounterGivesEachLongMessageItsOwnReference) {
  telmira::testing::TelmiraSandbox sandbox(telmira::testing::Build::kNative);
  sandbox.WriteIni("[SETTINGS]\r\nFASTANSWERS=1\r\n");
  ModemsimProcess modem(sandbox.root(), {});
  const fs::path counters = sandbox.root() / "config" / "telmira" / "counters";
  ProcessResult result =
      sandbox.Run({"-Q", "-P", modem.device(), "+79261234567,+79262909090", LongText()});
  EXPECT_EQ(result.exitCode, 200) << result.err;
  EXPECT_EQ(modem.Outbox("message").size(), 2u);
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 6u);
  EXPECT_THAT(sms[0], HasSubstr("\"partReference\":1,"));
  EXPECT_THAT(sms[3], HasSubstr("\"partReference\":2,"));
  // The run reserved a block of 16 references with one update of the counter; the next run
  // takes the next block.
  EXPECT_THAT(ReadFile(counters), HasSubstr("REFERENCE = 16\n"));
  result = sandbox.Run({"-Q", "-P", modem.device(), "+79261234567", LongText()});
  EXPECT_EQ(result.exitCode, 200) << result.err;
  sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 9u);
  EXPECT_THAT(sms[6], HasSubstr("\"partReference\":17,"));
  EXPECT_THAT(ReadFile(counters), HasSubstr("REFERENCE = 32\n"));
}

// A plug-in's commands through HostSendCommand get the whole answer up to its final code.
TEST(FastAnswersForPlugIns, HostSendCommandGetsTheAnswerUpToItsFinalCode) {
  telmira::testing::TelmiraSandbox sandbox(telmira::testing::Build::kNative);
  fs::copy_file(sandbox.BuiltPlugIn("plugin-fixtures", "fixture_ask"),
                sandbox.workDir() / "ask.plg");
  ModemsimProcess modem(sandbox.root(), {"--split-final", "20", "--urc-flood", "2"});
  ProcessResult result = sandbox.Run({"-Q", "-FA", "-P", modem.device(), "+79261234567", "hello"},
                                     {{"TELMIRA_ASK", "AT+BOGUS|AT+CSQ"}});
  EXPECT_EQ(result.exitCode, 200) << result.err;
  const std::string log = sandbox.Log();
  EXPECT_THAT(log, HasSubstr("\tASK AT+BOGUS -> (null)\n"));
  // The echo and the unsolicited codes before the final code are part of the text; those behind it
  // are not.
  EXPECT_THAT(log, HasSubstr("+CSQ: 20,99 OK\n"));
}

}  // namespace
}  // namespace telmira
