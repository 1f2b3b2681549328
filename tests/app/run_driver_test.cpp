/*
 * Runs whole command lines through ProgramStart against fake services and checks what a user or a
 * script would notice: the exit code, the boxes, the log and the data sent. Each run has a fresh
 * FakeTelmira, whose settings, files and callbacks must be in place before ProgramStart is called.
 * With -E the modem traffic lands in a fake file, from which the PDUs are read back; with -P alone
 * a scripted port decides what the modem answers. A run that ends normally returns its code, while
 * one ended by the time limit throws ProcessExit, so those tests catch it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "app/RunDriver.h"
#include "tests/support/fake_telmira_services.h"
#include "text/charset.h"

using ::testing::HasSubstr;

namespace telmira {
namespace {

using testing::FakeSerialPort;
using testing::FakeTelmira;
using testing::ProcessExit;

// Element 0 is the program path, as in argv. The unnamed namespace lets other test files have a
// helper of the same name.
std::vector<std::string> Args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"/opt/telmira/telmira"};
  args.insert(args.end(), rest);
  return args;
}

// Ctrl-Z ends a PDU after AT+CMGS, so it also closes the expected emulation text.
const std::string kCtrlZ(1, '\x1A');

// How many "AT+CMGS=" lines the emulation file holds.
int Submissions(const std::string& emulated) {
  int count = 0;
  // Searching on from at + 1 steps past the hit just counted. A message split into parts counts
  // once per part, as each part has its own AT+CMGS= line.
  for (auto at = emulated.find("AT+CMGS="); at != std::string::npos;
       at = emulated.find("AT+CMGS=", at + 1))
    ++count;
  return count;
}

TEST(RunDriver, UsageWithFewerThanTwoArguments) {
  FakeTelmira t;
  // One argument is below the two needed, and the usage box appears in spite of -Q.
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-Q"})), 0);
  ASSERT_EQ(t.ui.messages.size(), 1u);
  EXPECT_EQ(t.ui.messages[0].substr(0, 8), "\xCE\xD2\xCF\xD0\xC0\xC2\xCA\xC0");
  EXPECT_EQ(t.ui.title, "TELMIRA v. 1.0.7.19");
}

TEST(RunDriver, WorkedRunInEmulation) {
  FakeTelmira t;
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-P", "COM1", "-E", "out.txt", "+79261234567", "hello"})),
            200);
  // The 19 counts the octets after the leading 00: 14 up to and including the text length 05, then
  // 5 of packed text, as five 7-bit letters take 35 bits. 0B stands for the 11 digits of the
  // number, written in swapped pairs with F as filler: 97 62 21 43 65 F7. The file is looked up in
  // capitals because the run upper-cases its name.
  EXPECT_EQ(t.files.files["OUT.TXT"],
            "ATZ\rATE0\rAT+CMGF=0\rAT+CMGS=19\r0011000B919762214365F70000A705E8329BFD06" + kCtrlZ);
  EXPECT_EQ(t.ui.messages, std::vector<std::string>{"Sent Message is successfully!"});
  EXPECT_EQ(t.settings.texts["COMPORT"], "COM1");
}

// Three rows are silent: no text argument, "=" without a file name, and blanks only. They return 0
// like the others.
TEST(RunDriver, EarlyEndsAndTheirMessages) {
  struct Row {
    std::vector<std::string> args;
    std::string box;  // empty: silent
  };
  const Row rows[] = {
      {Args({"+79261234567", "hi"}), "COM port is not given"},
      {Args({"-P", "COM1", "1.txt", "hi"}), "Invalid Phone Number: 1.txt"},
      {Args({"-P", "COM1", "+7;8", "hi"}), "Invalid Phone Number: +7;8"},
      {Args({"-P", "COM1", "+79261234567"}), ""},
      {Args({"-P", "COM1", "+79261234567", "="}), ""},
      {Args({"-P", "COM1", "+79261234567", " \t "}), ""},
      {Args({"-P", "COM1", "+79261234567", "=", "no", "file"}), "File does Not exist: no file "},
      {Args({"-P", "COM1", "+79261234567", "=", "locked.txt"}),
       "File can Not be read: locked.txt (Permission denied)"},
  };
  for (const auto& row : rows) {
    FakeTelmira t;
    // The file exists but cannot be read, so the last row meets the permission error and not the
    // missing-file one.
    t.files.files["locked.txt"] = "x";
    t.files.unreadable["locked.txt"] = true;
    EXPECT_EQ(ProgramStart(t.ctx, row.args), 0) << row.box;
    std::vector<std::string> expected;
    if (!row.box.empty()) expected.push_back(row.box);
    EXPECT_EQ(t.ui.messages, expected);
    // Each box has one log line to match, so a silent row must leave the log empty too.
    EXPECT_EQ(t.LogLines().size(), expected.size()) << row.box;
  }
}

TEST(RunDriver, QuietRunsShowNothing) {
  FakeTelmira t;
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-Q", "-P", "COM1", "x.txt", "hi"})), 0);
  EXPECT_TRUE(t.ui.messages.empty());
  EXPECT_EQ(t.LogLines().size(), 1u);  // the log line is written all the same
}

TEST(RunDriver, RecipientsPiecesAndFiles) {
  FakeTelmira t;
  t.files.files["msg.txt"] = "Привет";  // UTF-8 file: taken as UTF-8
  t.files.files["phones"] = "+79261234567\n79262909090\n";
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-E", "o", "phones", "=", "msg.txt"})), 200);
  const std::string& out = t.files.files["O"];
  EXPECT_EQ(Submissions(out), 2);
  // 08 selects UCS-2 and 0C is the length in octets: six letters of two octets each, 041F to 0442.
  EXPECT_THAT(out, HasSubstr("0011000B919762214365F70008A70C041F04400438043204350442"));
  EXPECT_THAT(out, HasSubstr("000B819762929090F0"));  // no "+": type 129

  FakeTelmira cut;
  // 150 + 1 + 19 = 170 characters, over the 160 that a single 7-bit message holds, hence two
  // submissions.
  std::string text = std::string(150, 'x') + " " + std::string(19, 'y');
  EXPECT_EQ(ProgramStart(cut.ctx, Args({"-N", "-E", "o", "+79261234567", text})), 200);
  EXPECT_EQ(Submissions(cut.files.files["O"]), 2);
}

TEST(RunDriver, BinaryFileBecomesHexData) {
  FakeTelmira t;
  // The length is given because the last octet is 0, where a plain C string would end after two.
  t.files.files["pic.bin"] = std::string("\x01\xAB\x00", 3);
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-BD", "-E", "o", "+79261234567", "=", "pic.bin"})), 200);
  EXPECT_TRUE(t.ctx.state.PduData);
  EXPECT_EQ(t.ctx.state.UserDataLength, 3);
  // DCS 245 and the three octets as they are.
  EXPECT_THAT(t.files.files["O"], HasSubstr("00F5A70301AB00"));
}

TEST(RunDriver, TransliterationMakesCyrillicLatin) {
  FakeTelmira t;
  // Text on the command line is in code page 1251, unlike the UTF-8 message file above. Once
  // transliterated it fits the 7-bit alphabet, so Ucs2 must end up false; -D supplies the trace
  // line searched for below.
  EXPECT_EQ(
      ProgramStart(t.ctx, Args({"-T", "-D", "-E", "o", "+79261234567", Utf8ToCp1251("Привет")})),
      200);
  EXPECT_FALSE(t.ctx.state.Ucs2);
  bool traced = false;
  for (const auto& line : t.LogLines())
    traced |= line.find("\tMessage: Privet") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST(RunDriver, TransliterationPlugInGivesTheText) {
  FakeTelmira hooked;
  hooked.ctx.hooks.translit = [](std::string_view) { return std::optional<std::string>("PLUGIN"); };
  ProgramStart(hooked.ctx, Args({"-T", "-E", "o", "+79261234567", "x"}));
  // PLUGIN has 6 characters and the given text only one, so the length shows whose text was used.
  EXPECT_EQ(hooked.ctx.state.UserDataLength, 6);
}

TEST(RunDriver, FailingTransliterationPlugInLeavesTheMessage) {
  FakeTelmira failing;
  // An empty optional reports failure. Had the built-in transliteration stepped in instead, the
  // text would be Latin and Ucs2 false.
  failing.ctx.hooks.translit = [](std::string_view) { return std::optional<std::string>(); };
  ProgramStart(failing.ctx, Args({"-T", "-E", "o", "+79261234567", Utf8ToCp1251("Жук")}));
  EXPECT_TRUE(failing.ctx.state.Ucs2);  // left as it was
}

// A modem that answers `ERROR` to the first PDU it gets and takes everything else.
void FailFirstSubmission(FakeSerialPort& port) {
  // The count must outlive this function and change inside a lambda whose captures are const, so
  // it is held through a shared pointer.
  auto pdus = std::make_shared<int>(0);
  port.respond = [pdus](const std::string& sent) -> std::vector<FakeSerialPort::Reply> {
    if (sent.rfind("AT+CMGS=", 0) == 0) return {{"\r\n> "}};
    if (sent.back() == '\x1A') return {{++*pdus == 1 ? "ERROR" : "+CMGS: 1\r\n\r\nOK"}};
    return {{"OK"}};
  };
}

TEST(RunDriver, QuietGoesOnAfterAFailure) {
  FakeTelmira t;
  t.configurePort = FailFirstSubmission;
  // The result is 200 although the first recipient was refused. When the watchdog ends such a run
  // the code is 0, as the "refused" row further down shows.
  EXPECT_EQ(
      ProgramStart(t.ctx, Args({"-Q", "-L", "-P", "COM1", "+79261234567,+79262909090", "hi"})),
      200);
  EXPECT_TRUE(t.ui.messages.empty());
  auto log = t.LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[0], HasSubstr("\tSent message is Error!"));
  EXPECT_THAT(log[1], HasSubstr("\tSent Message is successfully!"));
}

TEST(RunDriver, WithoutQuietTheFirstFailureEndsTheRun) {
  FakeTelmira t;
  t.configurePort = FailFirstSubmission;
  // The modem would take a second PDU, so the 0 and the single box show that the second recipient
  // was not tried.
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-L", "-P", "COM1", "+79261234567,+79262909090", "hi"})), 0);
  EXPECT_EQ(t.ui.messages, std::vector<std::string>{"Sent message is Error!"});
  EXPECT_TRUE(t.LogLines().empty());  // shown, not logged
}

TEST(RunDriver, WatchdogEndsAPauseThatOutlastsTheLimit) {
  // Every message was accepted and nothing is left: the time limit ends the run with 200, so a
  // script does not send it again.
  FakeTelmira t;
  t.settings.SetNumber("WAIT", 10);
  try {
    ProgramStart(t.ctx, Args({"-A", "60", "-E", "o", "+79261234567", "hi"}));
    FAIL() << "no watchdog";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 200);
  }
  // The fake clock stands at the 10 s limit, not at 60 s: the watchdog ended the run, not the end
  // of the pause.
  EXPECT_EQ(t.loop.nowMs, 10'000u);
}

TEST(RunDriver, WatchdogEndsWithZeroWhileSomethingIsLeftOrWasRefused) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool failFirst;
  };
  const Row rows[] = {
      // The pause after the first of two recipients: the second is still to be sent.
      {"left", Args({"-A", "60", "-E", "o", "+79261234567,+79262909090", "hi"}), false},
      // With -Q the first submission failed; the last one was accepted.
      {"refused", Args({"-Q", "-A", "60", "-P", "COM1", "+79261234567,+79262909090", "hi"}), true},
  };
  for (const auto& row : rows) {
    FakeTelmira t;
    // The other row writes to the emulation file and needs no scripted modem.
    if (row.failFirst) t.configurePort = FailFirstSubmission;
    t.settings.SetNumber("WAIT", 10);
    try {
      ProgramStart(t.ctx, row.args);
      // ADD_FAILURE lets the remaining rows run, where FAIL would return from the test.
      ADD_FAILURE() << row.name << ": no watchdog";
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.code, 0) << row.name;
    }
  }
}

TEST(RunDriver, TerminationEndsThePauseWithTheSignalCode) {
  FakeTelmira t;
  t.loop.onProcessMessages = [](testing::FakeEventLoop& loop) {
    // Signal 2 during the pause gives 128 + 2 = 130.
    if (loop.nowMs >= 2000) loop.RequestTermination(2);
  };
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-A", "60", "-E", "o", "+79261234567,+79262909090", "hi"})),
            130);
  EXPECT_EQ(Submissions(t.files.files["O"]), 1);  // nothing more is sent
  EXPECT_TRUE(t.ui.messages.empty());
}

TEST(RunDriver, UnexpectedFailureAfterASubmissionEndsWithZeroAndSaysSo) {
  FakeTelmira t;
  // Throws only for the success box, after the submission was made. The box that reports the error
  // has another text and gets through, so it can be checked at the end.
  t.ui.onShow = [](std::string_view text) {
    if (text == "Sent Message is successfully!") throw std::bad_alloc();
  };
  EXPECT_EQ(ProgramStart(t.ctx, Args({"-E", "o", "+79261234567", "hi"})), 0);
  auto log = t.LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("\tUnexpected error, the run ended: std::bad_alloc"), std::string::npos);
  EXPECT_EQ(t.ui.messages.back(), "Unexpected error, the run ended: std::bad_alloc");
}

}  // namespace
}  // namespace telmira
