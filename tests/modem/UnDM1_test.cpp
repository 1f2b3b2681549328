#include "modem/UnDM1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/fake_telmira_services.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

using testing::FakeSerialPort;
using testing::FakeTelmira;
using testing::ProcessExit;
using Reply = FakeSerialPort::Reply;

// The single-part SMS of "hello" to +79261234567: its PDU and TPDU length.
const std::string kHelloPdu = "0011000B919762214365F70000A705E8329BFD06";
const std::string kCtrlZ(1, '\x1A');

class DataModuleTest : public ::testing::Test {
 protected:
  void Create() {
    dm1 = std::make_unique<TDM1>(t.ctx, t.ctx.makeSerialPort());
    dm1->DataModuleCreate();
  }
  // A modem that answers every line at once: "> " to AT+CMGS, `pduAnswer` to a PDU, else OK.
  void AnswerEverything(std::string pduAnswer = "+CMGS: 7\r\n\r\nOK") {
    t.port->respond = [pduAnswer](const std::string& sent) -> std::vector<Reply> {
      if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> "}};
      if (!sent.empty() && sent.back() == '\x1A') return {{"\r\n" + pduAnswer + "\r\n"}};
      return {{"\r\nOK\r\n"}};
    };
  }
  int SendHello() {
    t.ctx.state.UserDataLength = 5;
    return dm1->SendSms("", "+79261234567", "", "hello");
  }

  FakeTelmira t;
  std::unique_ptr<TDM1> dm1;
};

TEST_F(DataModuleTest, CreationMakesTheDefaultInitialisationAndReadsLogFile) {
  t.ctx.state.ComPort = "COM3";
  t.ctx.state.BaudRate = 9600;
  Create();
  EXPECT_EQ(dm1->InitCommands, (std::vector<std::string>{"ATZ", "ATE0"}));
  EXPECT_EQ(t.ini.text, "[INIT-MODEM]\n1=ATZ\n2=ATE0\n");
  EXPECT_EQ(t.ctx.state.LogFile, "/opt/telmira/telmira.log");
  EXPECT_EQ(t.port->Settings().commPort, "COM3");
  EXPECT_EQ(t.port->Settings().baudRate, 9600u);
  EXPECT_EQ(t.port->Settings().errorNoise, 255);
  EXPECT_FALSE(t.port->Active());  // opened by every SendSms, not here
  EXPECT_TRUE(t.ctx.state.LastError.empty());
}

TEST_F(DataModuleTest, CreationTakesTheIniSections) {
  t.ini.text =
      "[settings]\nlogfile=/var/log/sms.log\n[INIT-MODEM]\nfirst=AT\n5=AT+CMEE=1\n3=AT+CNMI=2,1\n";
  Create();
  EXPECT_EQ(dm1->InitCommands, (std::vector<std::string>{"AT", "AT+CMEE=1", "AT+CNMI=2,1"}));
  EXPECT_EQ(t.ctx.state.LogFile, "/var/log/sms.log");
}

TEST_F(DataModuleTest, ReadOnlyIniStillGivesTheDefaultInitialisation) {
  t.ini.readOnly = true;
  Create();
  EXPECT_EQ(dm1->InitCommands, (std::vector<std::string>{"ATZ", "ATE0"}));
}

TEST_F(DataModuleTest, PlugInStartUpRunsInsideCreationAndMayFail) {
  int calls = 0;
  t.ctx.plugInStartUp = [&calls](TDM1& module) {
    ++calls;
    EXPECT_TRUE(module.InitCommands.empty());  // before the INI file is read
    throw std::runtime_error("broken plug-in");
  };
  Create();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dm1->InitCommands.size(), 2u);
}

TEST_F(DataModuleTest, PlugInCommandsDoNotChangeWhetherPreparingThePortFailed) {
  // A plug-in command that failed leaves its text in LastError; the run must still go on.
  t.ctx.plugInStartUp = [](TDM1& module) {
    module.Context().state.LastError = "COM3: Error reopening Port";
  };
  Create();
  EXPECT_TRUE(t.ctx.state.LastError.empty());
  // A command clears LastError; a failure of the port settings must survive it.
  // (The verdict stands in LastError before the start-up, as a failing port setting leaves it.)
  t.ctx.plugInStartUp = [](TDM1& module) { module.Context().state.LastError.clear(); };
  t.ctx.state.LastError = "port settings failed";
  dm1->DataModuleCreate();
  EXPECT_EQ(t.ctx.state.LastError, "port settings failed");
}

TEST_F(DataModuleTest, EmulationWritesTheWholeDialogueWithoutWaiting) {
  t.ctx.state.Emulating = true;
  t.ctx.state.EmulationFile = "OUT.TXT";
  Create();
  EXPECT_EQ(SendHello(), 200);
  t.ctx.state.UserDataLength = 5;
  EXPECT_EQ(dm1->SendSms("+79262909090", "+79261234567", "", "hello"), 200);
  EXPECT_EQ(t.files.files["OUT.TXT"],
            "ATZ\rATE0\rAT+CMGF=0\rAT+CMGS=19\r" + kHelloPdu + kCtrlZ +
                "ATZ\rATE0\rAT+CMGF=0\rAT+CSCA=\"+79262909090\"\rAT+CMGS=19\r0791"
                "9762929090F011000B919762214365F70000A705E8329BFD06" +
                kCtrlZ);
  EXPECT_EQ(t.loop.sleepCalls, 0);
  EXPECT_TRUE(t.port->sent.empty());
  EXPECT_FALSE(t.ctx.state.Failed);
}

TEST_F(DataModuleTest, EmptyInitCommandsGoStraightToPduMode) {
  t.ctx.state.Emulating = true;
  t.ctx.state.EmulationFile = "OUT.TXT";
  Create();
  dm1->InitCommands.clear();
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.files.files["OUT.TXT"], "AT+CMGF=0\rAT+CMGS=19\r" + kHelloPdu + kCtrlZ);
}

TEST_F(DataModuleTest, PortDialogueWaitsForEachAnswer) {
  t.ctx.state.ComPort = "COM1";
  Create();
  AnswerEverything();
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.port->sent, (std::vector<std::string>{"ATZ\r", "ATE0\r", "AT+CMGF=0\r",
                                                    "AT+CMGS=19\r", kHelloPdu + kCtrlZ}));
  EXPECT_EQ(t.port->opens, 1);
  EXPECT_EQ(t.ctx.state.LastAnswer, "+CMGS: 7\r\n\r\nOK");
  // 500 ms after the open; each answer comes 50 ms after its command, so it is taken in the second
  // poll's message processing, which is followed by that poll's sleep: 200 ms per command.
  EXPECT_EQ(t.loop.sleptMs, 500u + 5 * 200u);
}

TEST_F(DataModuleTest, SilentModemFailsAfter600PollsWithoutLastError) {
  t.ctx.state.ComPort = "COM1";
  t.ctx.state.DebugLog = true;
  Create();
  EXPECT_EQ(SendHello(), 0);
  EXPECT_EQ(t.port->sent, (std::vector<std::string>{"ATZ\r"}));
  EXPECT_EQ(t.loop.sleptMs, 500u + 600 * 100u);
  EXPECT_TRUE(t.ctx.state.Failed);
  EXPECT_TRUE(t.ctx.state.LastError.empty());
  auto log = t.LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log.back(), HasSubstr("Modem not answer 60 sec"));
}

TEST_F(DataModuleTest, LateClusterIsTakenAsTheAnswerOfTheNextCommand) {
  t.ctx.state.ComPort = "COM1";
  Create();
  t.port->SetActive(true);
  t.port->respond = [](const std::string& sent) -> std::vector<Reply> {
    if (sent == "AT+FIRST\r") return {{"LATE OK", 60'500}};
    return {};
  };
  dm1->SendCommand("AT+FIRST\r");
  EXPECT_TRUE(t.ctx.state.Failed);
  dm1->SendCommand("AT+SECOND\r");
  EXPECT_FALSE(t.ctx.state.Failed);
  EXPECT_TRUE(t.ctx.state.AnswerReceived);
  EXPECT_EQ(t.ctx.state.LastAnswer, "LATE OK");
}

TEST_F(DataModuleTest, ErrorAnywhereInTheAnswerFails) {
  struct Row {
    std::string answer;
    int lineErrors;
    bool failed;
    std::string lastAnswer;
  };
  const Row rows[] = {
      {"\r\nOK\r\n", 0, false, "OK"},
      {"\r\n+CMS ERROR: 500\r\n", 0, true, "+CMS ERROR: 500"},
      {"OK\r\n\r\nERROR", 0, true, "OK\r\n\r\nERROR"},
      {"an error in small letters", 0, false, "an error in small letters"},
      {"\r\nERROR\r\n", 4, true, "\r\nERROR\r\n"},  // with line errors the text is kept as it came
      {"\r\nOK\xFF\r\n", 4, false, "\r\nOK\xFF\r\n"},
  };
  t.ctx.state.ComPort = "COM1";
  Create();
  t.port->SetActive(true);
  for (const auto& row : rows) {
    t.port->respond = [&row](const std::string&) -> std::vector<Reply> {
      return {{row.answer, 10, row.lineErrors}};
    };
    dm1->SendCommand("AT\r");
    EXPECT_EQ(t.ctx.state.Failed, row.failed) << row.answer;
    EXPECT_EQ(t.ctx.state.LastAnswer, row.lastAnswer);
    EXPECT_TRUE(t.ctx.state.AnswerReceived);
  }
}

TEST_F(DataModuleTest, PortErrorsByNoiseLevel) {
  t.ctx.state.ComPort = "COM3";
  Create();
  t.port->SetActive(true);
  for (int noise : {1, 2}) {
    t.port->respond = [this, noise](const std::string&) -> std::vector<Reply> {
      t.port->RaiseError(noise, "just information");
      return {{"OK", 200}};
    };
    dm1->SendCommand("AT\r");
    EXPECT_FALSE(t.ctx.state.Failed);
    EXPECT_TRUE(t.ctx.state.LastError.empty());
  }
  t.port->respond = [this](const std::string&) -> std::vector<Reply> {
    t.port->RaiseError(0, "Write timeout");
    return {};
  };
  dm1->SendCommand("AT\r");
  EXPECT_TRUE(t.ctx.state.Failed);
  EXPECT_EQ(t.ctx.state.LastError, "COM3: Write timeout");
  // Logged although -D is not given.
  auto log = t.LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr("\tError COM3: Write timeout"));
}

TEST_F(DataModuleTest, ThreePartsWithAnErrorOnTheSecond) {
  t.ctx.state.ComPort = "COM1";
  Create();
  int pdus = 0;
  t.port->respond = [&pdus](const std::string& sent) -> std::vector<Reply> {
    if (sent.rfind("AT+CMGS=", 0) == 0) return {{"> "}};
    if (sent.back() == '\x1A') return {{++pdus == 2 ? "+CMS ERROR: 38" : "+CMGS: 1\r\nOK"}};
    return {{"OK"}};
  };
  std::string text(400, 'x');
  t.ctx.state.UserDataLength = 400;
  EXPECT_EQ(dm1->SendSms("", "+79261234567", "", text), 0);
  int cmgs = 0;
  for (const auto& sent : t.port->sent) cmgs += sent.rfind("AT+CMGS=", 0) == 0;
  EXPECT_EQ(cmgs, 2);
  EXPECT_EQ(pdus, 2);  // the third part is not sent
  EXPECT_TRUE(t.ctx.state.LastError.empty());
}

// The submission of a PDU counts only when the modem took it and said so with its reference: an
// echo, an unsolicited code or bytes no modem sends are waited past, within the 600 polls; a bare
// OK is no reference.
TEST_F(DataModuleTest, PduIsAcceptedOnlyOnItsReference) {
  struct Row {
    const char* name;
    std::vector<Reply> pduReplies;
    int result;
    std::string lastAnswer;
  };
  const Row rows[] = {
      {"+CMTI while the network decides",
       {{"\r\n+CMTI: \"SM\",3\r\n", 50}, {"\r\n+CMGS: 7\r\n\r\nOK\r\n", 1500}},
       200,
       "+CMGS: 7\r\n\r\nOK"},
      {"the PDU echoed, then +CMGS", {{kHelloPdu, 10}, {"\r\n+CMGS: 8\r\n", 700}}, 200, "+CMGS: 8"},
      {"a bare OK", {{"\r\nOK\r\n", 50}}, 0, "OK"},
      {"a late prompt and nothing more", {{"\r\n> ", 50}}, 0, ">"},
      {"garbage", {{"\x13\xF0#\xFF", 50}}, 0, "\xF0#\xFF"},
      {"an error after an unsolicited code",
       {{"\r\n+CMTI: \"SM\",3\r\n", 50}, {"\r\n+CMS ERROR: 38\r\n", 300}},
       0,
       "+CMS ERROR: 38"},
  };
  for (const Row& row : rows) {
    FakeTelmira f;
    f.ctx.state.ComPort = "COM1";
    TDM1 module(f.ctx, f.ctx.makeSerialPort());
    module.DataModuleCreate();
    f.port->respond = [&row](const std::string& sent) -> std::vector<Reply> {
      if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> "}};
      if (sent.back() == '\x1A') return row.pduReplies;
      return {{"\r\nOK\r\n"}};
    };
    f.ctx.state.UserDataLength = 5;
    EXPECT_EQ(module.SendSms("", "+79261234567", "", "hello"), row.result) << row.name;
    EXPECT_EQ(f.ctx.state.LastAnswer, row.lastAnswer) << row.name;
    if (row.result == 0 && row.lastAnswer != "+CMS ERROR: 38" && row.lastAnswer != "OK") {
      EXPECT_GE(f.loop.sleptMs, 600 * 100u) << row.name;  // the whole answer limit
    }
  }
}

// A modem that may wait for a PDU when the run gives up is sent ESC, which quits the message;
// one that answered (or refused the command) is not.
TEST_F(DataModuleTest, ModemLeftWaitingForAPduIsSentEsc) {
  struct Row {
    const char* name;
    std::vector<Reply> cmgsReplies;
    std::vector<Reply> pduReplies;
    bool esc;
  };
  const Row rows[] = {
      {"the PDU's answer never comes", {{"\r\n> ", 5}}, {}, true},
      {"the prompt never seen", {}, {}, true},
      {"the PDU refused", {{"\r\n> ", 5}}, {{"\r\n+CMS ERROR: 38\r\n", 5}}, false},
      {"AT+CMGS= refused", {{"\r\nERROR\r\n", 5}}, {}, false},
  };
  for (const Row& row : rows) {
    FakeTelmira f;
    f.ctx.state.ComPort = "COM1";
    TDM1 module(f.ctx, f.ctx.makeSerialPort());
    module.DataModuleCreate();
    f.port->respond = [&row](const std::string& sent) -> std::vector<Reply> {
      if (sent.rfind("AT+CMGS=", 0) == 0) return row.cmgsReplies;
      if (sent.back() == '\x1A') return row.pduReplies;
      return {{"\r\nOK\r\n"}};
    };
    f.ctx.state.UserDataLength = 5;
    EXPECT_EQ(module.SendSms("", "+79261234567", "", "hello"), 0) << row.name;
    EXPECT_EQ(f.port->sent.back() == "\x1B", row.esc) << row.name;
  }
}

// The echo of a command (a modem that ignores ATE0, or one still echoing before it) is not its
// answer, so a slow modem's late OK is not taken as the answer to the next command.
TEST_F(DataModuleTest, EchoIsNotTheAnswerOfASlowModem) {
  t.ctx.state.ComPort = "COM1";
  Create();
  int pdus = 0;
  t.port->respond = [&pdus](const std::string& sent) -> std::vector<Reply> {
    std::string echo = sent.substr(0, sent.size() - 1);
    if (sent.rfind("AT+CMGS=", 0) == 0) return {{echo + "\r", 10}, {"\r\n> ", 600}};
    if (sent.back() == '\x1A') {
      ++pdus;
      return {{echo, 10}, {"\r\n+CMGS: 7\r\n\r\nOK\r\n", 600}};
    }
    return {{echo + "\r", 10}, {"\r\nOK\r\n", 600}};
  };
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(pdus, 1);
  EXPECT_EQ(t.ctx.state.LastAnswer, "+CMGS: 7\r\n\r\nOK");
  // Each answer is taken in the poll after it came: the echo is waited past.
  EXPECT_EQ(t.loop.sleptMs, 500u + 5 * 700u);
}

TEST_F(DataModuleTest, CodecErrorBecomesLastError) {
  t.ctx.state.Emulating = true;
  Create();
  t.ctx.state.UserDataLength = 1;
  EXPECT_EQ(dm1->SendSms("", "+79261234567", "", "\xA8"), 0);
  EXPECT_EQ(t.ctx.state.LastError, "Input string contains 8-bit data!");
  EXPECT_TRUE(t.ctx.state.Failed);
}

TEST_F(DataModuleTest, ReopenRepeatsUntilThePortOpens) {
  t.ctx.state.ComPort = "COM7";
  Create();
  AnswerEverything();
  t.port->failingOpens = 3;
  dm1->EnableWatchdog(180'000);
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.port->opens, 1);
  auto log = t.LogLines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[0], HasSubstr("Error COM7: Error reopening Port"));
}

TEST_F(DataModuleTest, WithoutTimeLimitTheReopenLoopEnds) {
  t.ctx.state.ComPort = "COM7";
  Create();
  t.port->failingOpens = 1'000'000;
  dm1->EnableWatchdog(0);
  EXPECT_EQ(SendHello(), 0);
  EXPECT_EQ(t.loop.sleptMs, TDM1::kOpenAttemptsWithoutLimit * 500u);
  EXPECT_EQ(t.ctx.state.LastError, "COM7: Error reopening Port");
}

TEST_F(DataModuleTest, WatchdogEndsTheProcessDuringAWait) {
  t.ctx.state.ComPort = "COM1";
  t.ctx.state.WaitTimeout = 5;
  t.ctx.state.DebugLog = true;
  Create();
  dm1->EnableWatchdog(5000);
  try {
    SendHello();
    FAIL() << "the watchdog did not fire";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_EQ(t.loop.nowMs, 5000u);
  auto log = t.LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log.back(), HasSubstr("Automatic termination of the program after 5 sec"));
}

TEST_F(DataModuleTest, TerminationStopsTheDialogue) {
  t.ctx.state.ComPort = "COM1";
  Create();
  t.port->respond = [this](const std::string& sent) -> std::vector<Reply> {
    if (sent == "ATE0\r") t.loop.RequestTermination(15);
    return {{"OK"}};
  };
  EXPECT_EQ(SendHello(), 0);
  EXPECT_EQ(t.port->sent, (std::vector<std::string>{"ATZ\r", "ATE0\r"}));
}

TEST_F(DataModuleTest, ClosedPortSendsNothing) {
  t.ctx.state.ComPort = "COM1";
  Create();
  t.ctx.state.Failed = true;
  t.ctx.state.LastError = "old";
  dm1->SendCommand("AT\r");
  EXPECT_TRUE(t.port->sent.empty());
  EXPECT_TRUE(t.ctx.state.Failed);  // kept
  EXPECT_TRUE(t.ctx.state.LastError.empty());
}

TEST_F(DataModuleTest, SendCommandReturnsWhatBecameOfTheCommand) {
  using Status = CommandOutcome::Status;
  t.ctx.state.ComPort = "COM1";
  Create();
  // The port is closed: nothing is sent and Failed keeps its value, whichever it is.
  t.ctx.state.Failed = true;
  EXPECT_EQ(dm1->SendCommand("AT\r"), (CommandOutcome{Status::kPortClosed, true}));
  t.ctx.state.Failed = false;
  EXPECT_EQ(dm1->SendCommand("AT\r"), (CommandOutcome{Status::kPortClosed, false}));

  t.port->SetActive(true);
  t.port->respond = [](const std::string& sent) -> std::vector<Reply> {
    if (sent == "AT+SILENT\r") return {};
    if (sent == "AT+BAD\r") return {{"\r\nERROR\r\n"}};
    return {{"\r\nOK\r\n"}};
  };
  EXPECT_EQ(dm1->SendCommand("AT\r"), (CommandOutcome{Status::kAnswered, false}));
  EXPECT_EQ(dm1->SendCommand("AT+BAD\r"), (CommandOutcome{Status::kAnswered, true}));
  EXPECT_EQ(dm1->SendCommand("AT+SILENT\r"), (CommandOutcome{Status::kNoAnswer, true}));
  EXPECT_TRUE(t.ctx.state.Failed);
  t.loop.RequestTermination(15);
  EXPECT_EQ(dm1->SendCommand("AT\r"), (CommandOutcome{Status::kTerminating, true}));
  EXPECT_EQ(t.port->sent, (std::vector<std::string>{"AT\r", "AT+BAD\r", "AT+SILENT\r"}));
}

TEST_F(DataModuleTest, SendCommandInEmulationIsWrittenNotAwaited) {
  t.ctx.state.Emulating = true;
  t.ctx.state.EmulationFile = "OUT.TXT";
  Create();
  EXPECT_EQ(dm1->SendCommand("AT\r"), (CommandOutcome{CommandOutcome::Status::kEmulated, false}));
  EXPECT_EQ(t.files.files["OUT.TXT"], "AT\r");
}

// Fast answers: a modem that answers like a real one, with CR LF around every line.
class FastAnswerTest : public DataModuleTest {
 protected:
  void SetUp() override {
    t.ctx.state.ComPort = "COM1";
    t.ctx.state.FastAnswers = true;
    Create();
    t.port->respond = [this](const std::string& sent) -> std::vector<Reply> {
      if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> ", 2}};
      if (sent.back() == '\x1A') return pduReplies;
      return {{"\r\nOK\r\n", 2}};
    };
  }
  std::vector<Reply> pduReplies = {{"\r\n+CMGS: 7\r\n\r\nOK\r\n", 3}};
};

TEST_F(FastAnswerTest, EndsEachCommandAtItsFinalCodeAndKeepsThePortOpen) {
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.port->opens, 1);
  EXPECT_EQ(t.port->closes, 0);
  // ESC first, in one write with the first command, the preparation once for the opening, then
  // each message.
  const std::string pdu = kHelloPdu + "\x1A";
  const std::vector<std::string> sent = {
      "\x1B"
      "ATZ\r",
      "ATE0\r",
      "AT+CMGF=0\r",
      "AT+CMGS=19\r",
      pdu,
      "AT+CMGS=19\r",
      pdu};
  EXPECT_EQ(t.port->sent, sent);
  EXPECT_EQ(t.port->Settings().clusterCloseExtraMs, 0u);
  // No wait after the opening, nor after the ESC; every answer is taken in the poll in which it
  // came.
  EXPECT_EQ(t.loop.sleptMs, (4 * 2u + 3u) + (2u + 3u));
  EXPECT_EQ(t.ctx.state.LastAnswer, "+CMGS: 7\r\n\r\nOK");
}

TEST_F(FastAnswerTest, AnswerInPiecesAndUnsolicitedCodesAroundIt) {
  pduReplies = {{"\r\n+CMTI: \"SM\",1\r\n", 1},
                {"\r\n+CMGS: 7\r\n\r\nO", 400},
                {"K", 401},
                {"\r\n", 402},
                {"\r\nRING\r\n", 403}};
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.ctx.state.LastAnswer, "+CMTI: \"SM\",1\r\n\r\n+CMGS: 7\r\n\r\nOK");
  // The RING behind the answer is read with the next command's answer and set aside there.
  t.port->respond = [](const std::string&) -> std::vector<Reply> { return {{"\r\nOK\r\n", 5}}; };
  EXPECT_EQ(dm1->SendCommand("AT\r"), (CommandOutcome{CommandOutcome::Status::kAnswered, false}));
  EXPECT_EQ(t.ctx.state.LastAnswer, "RING\r\n\r\nOK");
}

TEST_F(FastAnswerTest, CmgsWithoutOkCountsOnceTheLineIsQuiet) {
  pduReplies = {{"\r\n+CMGS: 7\r\n", 3}};
  const std::uint64_t before = t.loop.sleptMs;
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.loop.sleptMs - before, 4 * 2u + 3u + TDM1::kFastQuietPolls);
  EXPECT_EQ(t.ctx.state.LastAnswer, "+CMGS: 7");
}

// A modem left waiting for a PDU answers the ESC ahead of the first command with an OK of its
// own; it never makes a command look answered before the modem has answered it.
TEST_F(FastAnswerTest, TheOkTheEscBringsIsNotTakenForAnAnswer) {
  const std::string ok = "\r\nOK\r\n";
  struct Row {
    const char* name;
    std::map<std::string, std::vector<Reply>> replies;  // the rest answered as a modem does
    int result;
    bool escAtEnd;  // the run gave up with the modem perhaps at the prompt
  };
  const Row rows[] = {
      {"both OKs in one read",
       {{"\x1B"
         "ATZ\r",
         {{ok + ok, 2}}}},
       200,
       false},
      // Every answer comes one behind until the prompt shows which OK was the ESC's.
      {"the ESC's OK first, each later answer one behind",
       {{"\x1B"
         "ATZ\r",
         {{ok, 2}, {ok, 30}}},
        {"ATE0\r", {{ok, 30}}},
        {"AT+CMGF=0\r", {{ok, 30}}},
        {"AT+CMGS=19\r", {{"\r\n> ", 30}}}},
       200,
       false},
      // The refusal of AT+CMGF=0 comes as the answer to AT+CMGS=, whose prompt follows.
      {"a refusal one behind",
       {{"\x1B"
         "ATZ\r",
         {{ok, 2}, {ok, 30}}},
        {"ATE0\r", {{ok, 30}}},
        {"AT+CMGF=0\r", {{"\r\nERROR\r\n", 30}}},
        {"AT+CMGS=19\r", {{"\r\n> ", 30}}}},
       0,
       true},
      // A device that knows no prompt: its OK to AT+CMGS= counts once the line stays quiet.
      {"OK to AT+CMGS= and nothing behind it", {{"AT+CMGS=19\r", {{ok, 2}}}}, 0, true},
  };
  for (const Row& row : rows) {
    FakeTelmira f;
    f.ctx.state.ComPort = "COM1";
    f.ctx.state.FastAnswers = true;
    f.ctx.state.DebugLog = true;
    TDM1 module(f.ctx, f.ctx.makeSerialPort());
    module.DataModuleCreate();
    f.port->respond = [&](const std::string& sent) -> std::vector<Reply> {
      if (auto it = row.replies.find(sent); it != row.replies.end()) return it->second;
      if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> ", 2}};
      if (sent.back() == '\x1A') return {{"\r\n+CMGS: 7\r\n\r\nOK\r\n", 3}};
      return {{ok, 2}};
    };
    f.ctx.state.UserDataLength = 5;
    EXPECT_EQ(module.SendSms("", "+79261234567", "", "hello"), row.result) << row.name;
    const auto pdus = std::count_if(f.port->sent.begin(), f.port->sent.end(),
                                    [](const std::string& s) { return s.back() == '\x1A'; });
    EXPECT_EQ(pdus, row.result == 200 ? 1 : 0) << row.name;
    EXPECT_EQ(f.port->sent.back() == "\x1B", row.escAtEnd) << row.name;
    if (row.result == 200) {
      EXPECT_EQ(f.ctx.state.LastAnswer, "+CMGS: 7\r\n\r\nOK") << row.name;
      // The next message goes straight to AT+CMGS= and takes its own answers.
      EXPECT_EQ(module.SendSms("", "+79261234567", "", "hello"), 200) << row.name;
      EXPECT_EQ(f.port->sent.size(), 7u) << row.name;
    }
  }
  // The quiet line costs the device without a prompt the quarter second, once.
  FakeTelmira f;
  f.ctx.state.ComPort = "COM1";
  f.ctx.state.FastAnswers = true;
  TDM1 module(f.ctx, f.ctx.makeSerialPort());
  module.DataModuleCreate();
  f.port->respond = [&](const std::string&) -> std::vector<Reply> { return {{ok, 2}}; };
  f.ctx.state.UserDataLength = 5;
  EXPECT_EQ(module.SendSms("", "+79261234567", "", "hello"), 0);
  EXPECT_EQ(f.loop.sleptMs, 4 * 2u + TDM1::kFastQuietPolls + TDM1::kEscapeLeaveMs);
}

TEST_F(FastAnswerTest, ErrorsFailAndTheNextMessageReopensThePort) {
  pduReplies = {{"\r\n+CMS ERROR: 500\r\n", 3}};
  EXPECT_EQ(SendHello(), 0);
  pduReplies = {{"\r\n+CMGS: 8\r\n\r\nOK\r\n", 3}};
  EXPECT_EQ(SendHello(), 200);
  EXPECT_EQ(t.port->opens, 2);
}

// A PDU whose answer never comes leaves the modem waiting for the PDU: ESC lets it go.
TEST_F(FastAnswerTest, SilentModemFailsAfter60SecondsAndIsSentEsc) {
  t.ctx.state.DebugLog = true;
  pduReplies = {{"\r\n+CMTI: \"SM\",1\r\n", 3}};
  EXPECT_EQ(SendHello(), 0);
  EXPECT_EQ(t.loop.sleptMs,
            4 * 2u + TDM1::kFastAnswerPolls * TDM1::kFastPollMs + TDM1::kEscapeLeaveMs);
  EXPECT_EQ(t.port->sent.back(), "\x1B");
  auto log = t.LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log[log.size() - 3].find("From COM: +CMTI: \"SM\",1"), std::string::npos);
  EXPECT_NE(log[log.size() - 2].find("Modem not answer 60 sec"), std::string::npos);
  EXPECT_NE(log.back().find("To COM: <ESC>"), std::string::npos);
}

TEST_F(FastAnswerTest, ConcatenationReferenceComesFromTheUsersCounter) {
  t.clock.time.minute = 0;  // no wait at minute 00
  t.ctx.state.Emulating = true;
  t.ctx.state.EmulationFile = "OUT.TXT";
  t.settings.counters["REFERENCE"] = 254;
  for (int i = 0; i < 3; ++i) {
    t.ctx.state.UserDataLength = 200;
    EXPECT_EQ(dm1->SendSms("", "+79261234567", "", std::string(200, 'x')), 200);
  }
  EXPECT_EQ(t.loop.sleptMs, 0u);
  // The concatenation element 00 03 <reference> 02 01 of each first part: 255, then 1, 2.
  const std::string& out = t.files.files["OUT.TXT"];
  EXPECT_NE(out.find("050003FF0201"), std::string::npos) << out;
  EXPECT_NE(out.find("050003010201"), std::string::npos) << out;
  EXPECT_NE(out.find("050003020201"), std::string::npos) << out;
  // One update of the counter reserved the run's references; a message of one part reads none.
  EXPECT_EQ(t.settings.counterUpdates, 1);
  t.ctx.state.UserDataLength = 5;
  EXPECT_EQ(dm1->SendSms("", "+79261234567", "", "hello"), 200);
  EXPECT_EQ(t.settings.counterUpdates, 1);
  EXPECT_EQ(t.settings.counters["REFERENCE"], 254 + TDM1::kReferenceBlock);
}

// Where no counter can be kept, references still differ between runs (they start from the run's
// seed), minute 00 is not waited for, and standard error says it once.
TEST_F(DataModuleTest, FastReferencesWithoutACounterStartFromTheRunsSeed) {
  t.clock.time.minute = 0;
  t.ctx.state.FastAnswers = true;
  t.ctx.state.Emulating = true;
  t.ctx.state.EmulationFile = "OUT.TXT";
  t.settings.countersKept = false;
  t.ctx.referenceSeed = [] { return 1000u; };  // 1000 is reference 235 (EB)
  Create();
  for (int i = 0; i < 2; ++i) {
    t.ctx.state.UserDataLength = 200;
    EXPECT_EQ(dm1->SendSms("", "+79261234567", "", std::string(200, 'x')), 200);
  }
  EXPECT_EQ(t.loop.sleptMs, 0u);
  const std::string& out = t.files.files["OUT.TXT"];
  EXPECT_NE(out.find("050003EB0201"), std::string::npos) << out;
  EXPECT_NE(out.find("050003EC0201"), std::string::npos) << out;
  EXPECT_EQ(t.settings.counterUpdates, 1);
  ASSERT_EQ(t.ui.diagnostics.size(), 1u);
  EXPECT_NE(t.ui.diagnostics[0].find("counter cannot be kept"), std::string::npos);
}

// A device that is not there at the first opening: fast answers give up at once, the default mode
// keeps trying (without a time limit, 120 times); a port that opened once is reopened in both.
TEST(FastAnswerSettings, LastingOpenFailureEndsTheFirstOpeningAtOnce) {
  for (bool fast : {true, false}) {
    FakeTelmira t;
    t.ctx.state.ComPort = "/dev/ttyUSB9";
    t.ctx.state.FastAnswers = fast;
    TDM1 dm1(t.ctx, t.ctx.makeSerialPort());
    dm1.DataModuleCreate();
    t.port->failingOpens = 1000;
    t.port->failuresLast = true;
    t.ctx.state.UserDataLength = 5;
    EXPECT_EQ(dm1.SendSms("", "+79261234567", "", "hello"), 0);
    EXPECT_EQ(t.port->failedOpens, fast ? 1 : TDM1::kOpenAttemptsWithoutLimit) << fast;
    if (fast) {
      EXPECT_EQ(t.loop.sleptMs, 0u);
    }
  }
  FakeTelmira t;
  t.ctx.state.ComPort = "/dev/ttyUSB0";
  t.ctx.state.FastAnswers = true;
  TDM1 dm1(t.ctx, t.ctx.makeSerialPort());
  dm1.DataModuleCreate();
  t.port->respond = [](const std::string&) -> std::vector<Reply> { return {{"\r\nERROR\r\n", 1}}; };
  t.ctx.state.UserDataLength = 5;
  EXPECT_EQ(dm1.SendSms("", "+79261234567", "", "hello"), 0);
  // The modem vanishes after the run's first opening: the next message waits for it to return.
  t.port->failingOpens = 3;
  t.port->failuresLast = true;
  dm1.SendSms("", "+79261234567", "", "hello");
  EXPECT_EQ(t.port->failedOpens, 3);
  EXPECT_EQ(t.port->opens, 2);
}

TEST(FastAnswerSettings, TheIniFileChoosesTheModeAndTheWaitAfterOpening) {
  FakeTelmira t;
  t.ctx.state.ComPort = "COM1";
  t.ini.text = "[SETTINGS]\nFASTANSWERS=1\nOPENWAIT=40\n";
  TDM1 dm1(t.ctx, t.ctx.makeSerialPort());
  dm1.DataModuleCreate();
  EXPECT_TRUE(t.ctx.state.FastAnswers);
  EXPECT_EQ(t.ctx.state.OpenWaitMs, 40u);
  t.port->respond = [](const std::string& sent) -> std::vector<Reply> {
    if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> ", 1}};
    if (sent.back() == '\x1A') return {{"\r\n+CMGS: 7\r\n\r\nOK\r\n", 1}};
    return {{"\r\nOK\r\n", 1}};
  };
  t.port->failingOpens = 2;
  t.ctx.state.UserDataLength = 5;
  EXPECT_EQ(dm1.SendSms("", "+79261234567", "", "hello"), 200);
  // Failed attempts 500 ms apart, then 40 ms after the opening, 1 ms per answer.
  EXPECT_EQ(t.loop.sleptMs, 2 * 500u + 40u + 5u);
  FakeTelmira other;
  other.ini.text = "[SETTINGS]\nFASTANSWERS=yes\nOPENWAIT=-5\n";
  TDM1 plain(other.ctx, other.ctx.makeSerialPort());
  plain.DataModuleCreate();
  EXPECT_FALSE(other.ctx.state.FastAnswers);
  EXPECT_EQ(other.ctx.state.OpenWaitMs, 0u);
}

TEST(DataCodingScheme, ChosenFromTheFlags) {
  struct Row {
    bool ucs2, binary, flash, header, pdu;
    std::string dcsHex;  // as it appears in the emulated PDU
  };
  const Row rows[] = {
      {false, false, false, false, false, "00"}, {true, false, false, false, false, "08"},
      {false, false, true, false, false, "10"},  {true, false, true, false, false, "18"},
      {false, true, false, false, false, "04"},  {false, false, true, true, false, "F5"},
  };
  for (const auto& row : rows) {
    FakeTelmira t;
    t.ctx.state.Emulating = true;
    t.ctx.state.EmulationFile = "E";
    TDM1 dm1(t.ctx, t.ctx.makeSerialPort());
    dm1.DataModuleCreate();
    dm1.InitCommands.clear();
    RunState& s = t.ctx.state;
    s.Ucs2 = row.ucs2, s.BinaryData = row.binary, s.Flash = row.flash, s.HeaderGiven = row.header;
    s.PduData = row.pdu;
    std::string data = row.ucs2 ? std::string("\x00\x61", 2) : "a";
    s.UserDataLength = static_cast<int>(data.size());
    ASSERT_EQ(dm1.SendSms("", "79261234567", row.header ? "0001" : "", data), 200);
    // 00 (no SMSC), first octet, 00 (MR), "0B81", 12 digits of the number, 00 (PID), the DCS.
    std::string out = t.files.files["E"];
    auto pdu = out.substr(out.find('\r', 10) + 1);
    EXPECT_EQ(pdu.substr(2, 2), row.header ? "51" : "11");
    EXPECT_EQ(pdu.substr(6, 4), "0B81");  // no "+": type 129
    EXPECT_EQ(pdu.substr(22, 2), "00");
    EXPECT_EQ(pdu.substr(24, 2), row.dcsHex) << row.dcsHex;
  }
}

}  // namespace
}  // namespace telmira
