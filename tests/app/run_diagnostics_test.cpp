// The side lines of a run (standard error on Linux): one per reason a run did not send, progress on
// a terminal; the boxes, the log and the exit code stay as they were.
#include <gtest/gtest.h>

#include "app/RunDriver.h"
#include "modem/CmsErrors.h"
#include "tests/support/fake_telmira_services.h"

namespace telmira {
namespace {

using testing::FakeSerialPort;
using testing::FakeTelmira;
using testing::ProcessExit;

// The program path goes in front, so the arguments under test begin at index 1; tests that add -Q
// later insert it at begin() + 1 for that reason.
std::vector<std::string> Args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"/opt/telmira/telmira"};
  args.insert(args.end(), rest);
  return args;
}

using Lines = std::vector<std::string>;

// A number gets words only if a meaning is known for it: 600 and 38123456 come back bare, and the
// latter must not pass for 38. Text before the error is dropped, be it the prompt or the echoed
// command; an answer without an error gives an empty string.
TEST(ModemErrors, AnswersInWords) {
  struct Row {
    const char* answer;
    const char* described;
  } rows[] = {
      {"+CMS ERROR: 38", "+CMS ERROR: 38 (network out of order)"},
      {"> \r\n+CMS ERROR: 500\r\n", "+CMS ERROR: 500 (unknown error)"},
      {"+CMS ERROR: 330", "+CMS ERROR: 330 (SMSC address unknown)"},
      {"+CMS ERROR: 193", "+CMS ERROR: 193 (no SC subscription)"},
      {"+CMS ERROR: 600", "+CMS ERROR: 600"},  // the maker's own
      {"+CMS ERROR: 38123456", "+CMS ERROR: 38123456"},
      {"+CMS ERROR: network out of order", "+CMS ERROR: network out of order"},
      {"+CME ERROR: 10", "+CME ERROR: 10 (SIM not inserted)"},
      {"AT+UNKNOWN\r\nERROR", "ERROR"},
      {"OK", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(DescribeModemError(row.answer), row.described);
}

// Scripts a modem with three cases: the AT+CMGS= line gets the prompt, a write ending in Ctrl-Z
// (the PDU) gets pduAnswer, and everything else gets OK. The answer is captured by value because
// respond is called after this function has returned. A write must not be empty, since back()
// needs a last character.
void Answer(FakeSerialPort& port, std::string pduAnswer) {
  port.respond = [pduAnswer](const std::string& sent) -> std::vector<FakeSerialPort::Reply> {
    if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> "}};
    if (sent.back() == '\x1A') return {{pduAnswer}};
    return {{"OK"}};
  };
}

TEST(RunDiagnostics, ARunThatSendsEverythingTellsNothing) {
  FakeTelmira t;
  t.configurePort = [](FakeSerialPort& port) { Answer(port, "+CMGS: 1\r\n\r\nOK"); };
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-P", "COM1", "+79261234567,+79262909090", "hi"})), 200);
  EXPECT_EQ(t.ui.diagnostics, Lines{});
}

// Without -Q the run stops at the first refusal, with -Q it tries both recipients. The two lines
// are the same either way, because a recipient that was not tried also counts as not reached.
TEST(RunDiagnostics, ARefusalIsToldWithItsMeaningWhateverQuietSays) {
  for (bool quiet : {false, true}) {
    FakeTelmira t;
    t.configurePort = [](FakeSerialPort& port) { Answer(port, "+CMS ERROR: 38"); };
    std::vector<std::string> args = Args({"-P", "COM1", "+79261234567,+79262909090", "hi"});
    if (quiet) args.insert(args.begin() + 1, "-Q");
    EXPECT_EQ(ProgramStart(t.ctx, args), 0);
    // With -Q both are tried and refused alike: the cause is told once.
    EXPECT_EQ(t.ui.diagnostics,
              (Lines{"telmira: the modem refused: +CMS ERROR: 38 (network out of order)",
                     "telmira: 0 of 2 messages accepted; not reached: +79261234567, "
                     "+79262909090"}));
    // The box and the log are as they were.
    EXPECT_EQ(t.ui.messages, quiet ? Lines{} : Lines{"Sent message is Error!"});
    EXPECT_TRUE(t.LogLines().empty());
  }
}

TEST(RunDiagnostics, AModemThatNeverAnswersIsToldAfterTheAnswerLimit) {
  FakeTelmira t;  // the fake modem is silent; the fake loop's clock runs the 600 polls at once
  // With WAIT at 0 the run ends by the answer limit: ProgramStart returns 0 and no ProcessExit is
  // thrown. 60 s over 600 polls makes 100 ms a poll.
  t.settings.SetNumber("WAIT", 0);
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-Q", "-P", "/dev/ttyUSB0", "+79261234567", "hi"})), 0);
  EXPECT_EQ(t.ui.diagnostics,
            Lines{"telmira: the modem on /DEV/TTYUSB0 did not answer within 60 s"});
}

TEST(RunDiagnostics, APortThatDoesNotOpenIsToldAtTheFirstFailureThenTheTimeLimit) {
  FakeTelmira t;
  t.settings.SetNumber("WAIT", 3);
  // Far more failures than 3 s can use up, so the port stays closed and the watchdog has to end
  // the run.
  t.configurePort = [](FakeSerialPort& port) { port.failingOpens = 1'000'000; };
  try {
    ProgramStart(t.ctx, Args({"-Q", "-P", "/dev/ttyUSB9", "+79261234567,+79262909090", "hi"}));
    // Reached only if ProgramStart comes back by itself. The watchdog's exit arrives as a
    // ProcessExit exception, which lets the test read the code.
    FAIL() << "no watchdog";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_EQ(t.ui.diagnostics,
            (Lines{"telmira: /DEV/TTYUSB9: Error reopening Port",
                   "telmira: time limit of 3 s reached: 0 of 2 messages accepted; not reached: "
                   "+79261234567, +79262909090"}));
  // Six failed opens are logged within the 3 s, while the diagnostics above hold the port error
  // once.
  EXPECT_EQ(t.LogLines().size(), 6u);  // the port error at every reopen, as before
}

// Each row ends before anything is sent: no port, no valid number, no text file, a blank text. -Q
// keeps the box away, but the reason must still be told.
TEST(RunDiagnostics, EarlyEndsAreToldEvenWhenQuiet) {
  struct Row {
    std::vector<std::string> args;
    std::string told;
  } rows[] = {
      {Args({"-Q", "+79261234567", "hi"}), "telmira: COM port is not given"},
      {Args({"-Q", "-P", "COM1", "1.txt", "hi"}), "telmira: Invalid Phone Number: 1.txt"},
      {Args({"-Q", "-P", "COM1", "+79261234567", "=", "none"}),
       "telmira: File does Not exist: none "},
      {Args({"-Q", "-P", "COM1", "+79261234567", " "}),
       "telmira: the message is empty: nothing was sent"},
  };
  for (const Row& row : rows) {
    FakeTelmira t;
    EXPECT_EQ(ProgramStart(t.ctx, row.args), 0);
    EXPECT_EQ(t.ui.diagnostics, Lines{row.told});
    EXPECT_TRUE(t.ui.messages.empty());
  }
}

TEST(RunDiagnostics, ProgressOnlyOnATerminalAndNotWithQuiet) {
  for (bool terminal : {false, true}) {
    for (bool quiet : {false, true}) {
      FakeTelmira t;
      t.ui.onTerminal = terminal;
      t.configurePort = [](FakeSerialPort& port) {
        // All copies of the callback share this counter, which starts at 0 for each configured
        // port. Only writes ending in Ctrl-Z raise it: 200 letters exceed the 160 of a single
        // message, so the first recipient uses up 1 and 2, and the second meets the refusal at 3.
        auto pdus = std::make_shared<int>(0);
        port.respond = [pdus](const std::string& sent) -> std::vector<FakeSerialPort::Reply> {
          if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> "}};
          if (sent.back() == '\x1A') return {{++*pdus == 3 ? "ERROR" : "+CMGS: 1\r\n\r\nOK"}};
          return {{"OK"}};
        };
      };
      // 200 characters: two parts for the first recipient; the second's first part is refused.
      std::vector<std::string> args =
          Args({"-P", "COM1", "+79261234567,+79262909090", std::string(200, 'a')});
      if (quiet) args.insert(args.begin() + 1, "-Q");
      ProgramStart(t.ctx, args);
      Lines expected;
      // Only a terminal without -Q adds the numbered progress lines; the other three combinations
      // leave the same two lines. The refusal comes before the progress line of its recipient.
      if (terminal && !quiet) {
        expected = {"[1/2] +79261234567: sent, 2 parts", "telmira: the modem refused: ERROR",
                    "[2/2] +79262909090: not sent",
                    "telmira: 1 of 2 messages accepted; not reached: +79262909090"};
      } else {
        expected = {"telmira: the modem refused: ERROR",
                    "telmira: 1 of 2 messages accepted; not reached: +79262909090"};
      }
      EXPECT_EQ(t.ui.diagnostics, expected) << terminal << quiet;
    }
  }
}

TEST(RunDiagnostics, TheTimeLimitAfterEverythingWasAcceptedTellsNothing) {
  FakeTelmira t;
  // The 10 s limit runs out inside the 60 s pause after the only message, so no recipient is left
  // to name.
  t.settings.SetNumber("WAIT", 10);
  try {
    ProgramStart(t.ctx, Args({"-A", "60", "-E", "o", "+79261234567", "hi"}));
    FAIL() << "no watchdog";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 200);
  }
  EXPECT_EQ(t.ui.diagnostics, Lines{});
}

TEST(RunDiagnostics, AnInterruptedRunNamesWhatItDidNotReach) {
  FakeTelmira t;
  t.loop.onProcessMessages = [](testing::FakeEventLoop& loop) {
    // The comparison is >= because the clock may step past 2000 ms. By then the first message is
    // out and the run is in its pause, which leaves the second recipient unreached.
    if (loop.nowMs >= 2000) loop.RequestTermination(15);
  };
  // Signal 15 gives 128 + 15 = 143. This code is returned, not thrown as ProcessExit like the
  // watchdog's.
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-A", "60", "-E", "o", "+79261234567,+79262909090", "hi"})),
            143);
  EXPECT_EQ(t.ui.diagnostics,
            Lines{"telmira: interrupted: 1 of 2 messages accepted; not reached: +79262909090"});
}

}  // namespace
}  // namespace telmira
