// telmira end to end in both ways of waiting for answers (the default mode and fast answers, -FA):
// the built program, copied into a temporary folder with its own HOME and configuration folder,
// sends through modemsim over a real pseudo-terminal. Every case runs in both modes from one table;
// a few cases only make sense in fast mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using telmira::testing::ModemsimProcess;
using telmira::testing::ProcessOptions;
using telmira::testing::ProcessResult;
using telmira::testing::ReadFile;
using telmira::testing::TempDir;
using telmira::testing::WriteFile;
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
     200,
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
     {"Error /DEV/PTS/", "Port disconnected"}},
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
  void SetUp() override {
    fs::create_directories(dir_.path() / "run");
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "config" / "telmira");
    fs::copy_file(telmira::testing::BuiltProgram("telmira"), dir_.path() / "run" / "telmira");
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.workingDir = dir_.path() / "run";
    options.env["HOME"] = (dir_.path() / "home").string();
    options.env["XDG_CONFIG_HOME"] = (dir_.path() / "config").string();
    options.timeout = 60s;  // a hang is a failure, not a wait
    return telmira::testing::RunProcess(dir_.path() / "run" / "telmira", args, options);
  }

  std::string Log() const { return ReadFile(dir_.path() / "run" / "telmira.log"); }

  void RunCase() {
    const auto& [c, mode] = GetParam();
    ModemsimProcess modem(dir_.path(), c.modem);
    if (!c.ini.empty()) WriteFile(dir_.path() / "run" / "telmira.INI", c.ini);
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

  TempDir dir_;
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
  TempDir dir;
  fs::create_directories(dir.path() / "run");
  fs::create_directories(dir.path() / "config");
  fs::copy_file(telmira::testing::BuiltProgram("telmira"), dir.path() / "run" / "telmira");
  WriteFile(dir.path() / "run" / "telmira.INI", "[SETTINGS]\r\nFASTANSWERS=1\r\n");
  ModemsimProcess modem(dir.path(), {});
  ProcessOptions options;
  options.workingDir = dir.path() / "run";
  options.env["HOME"] = dir.path().string();
  options.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
  ProcessResult result = telmira::testing::RunProcess(
      dir.path() / "run" / "telmira",
      {"-Q", "-P", modem.device(), "+79261234567,+79262909090", LongText()}, options);
  EXPECT_EQ(result.exitCode, 200) << result.err;
  EXPECT_EQ(modem.Outbox("message").size(), 2u);
  std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 6u);
  EXPECT_THAT(sms[0], HasSubstr("\"partReference\":1,"));
  EXPECT_THAT(sms[3], HasSubstr("\"partReference\":2,"));
  // The run reserved a block of 16 references with one update of the counter; the next run
  // takes the next block.
  EXPECT_THAT(ReadFile(dir.path() / "config" / "telmira" / "counters"),
              HasSubstr("REFERENCE = 16\n"));
  result = telmira::testing::RunProcess(dir.path() / "run" / "telmira",
                                        {"-Q", "-P", modem.device(), "+79261234567", LongText()},
                                        options);
  EXPECT_EQ(result.exitCode, 200) << result.err;
  sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 9u);
  EXPECT_THAT(sms[6], HasSubstr("\"partReference\":17,"));
  EXPECT_THAT(ReadFile(dir.path() / "config" / "telmira" / "counters"),
              HasSubstr("REFERENCE = 32\n"));
}

// A plug-in's commands through HostSendCommand get the whole answer up to its final code.
TEST(FastAnswersForPlugIns, HostSendCommandGetsTheAnswerUpToItsFinalCode) {
  TempDir dir;
  fs::create_directories(dir.path() / "run");
  fs::copy_file(telmira::testing::BuiltProgram("telmira"), dir.path() / "run" / "telmira");
  fs::copy_file(fs::path(TELMIRA_LIB_DIR) / "plugin-fixtures" / "fixture_ask.plg",
                dir.path() / "run" / "ask.plg");
  ModemsimProcess modem(dir.path(), {"--split-final", "20", "--urc-flood", "2"});
  ProcessOptions options;
  options.workingDir = dir.path() / "run";
  options.env["HOME"] = dir.path().string();
  options.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
  options.env["TELMIRA_ASK"] = "AT+BOGUS|AT+CSQ";
  ProcessResult result = telmira::testing::RunProcess(
      dir.path() / "run" / "telmira", {"-Q", "-FA", "-P", modem.device(), "+79261234567", "hello"},
      options);
  EXPECT_EQ(result.exitCode, 200) << result.err;
  const std::string log = ReadFile(dir.path() / "run" / "telmira.log");
  EXPECT_THAT(log, HasSubstr("\tASK AT+BOGUS -> (null)\n"));
  // The echo and the unsolicited codes before the final code are part of the text; those behind it
  // are not.
  EXPECT_THAT(log, HasSubstr("+CSQ: 20,99 OK\n"));
}

}  // namespace
}  // namespace telmira
