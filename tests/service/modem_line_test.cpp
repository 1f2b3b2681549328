// The pool's modem line on the fake port, in the fake loop's virtual time: what ends a command's
// wait, and that the time limit is the caller's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/ModemLine.h"
#include "tests/support/fake_event_loop.h"
#include "tests/support/fake_serial_port.h"

namespace telmira::service {
namespace {

using testing::FakeEventLoop;
using testing::FakeSerialPort;
using Status = LineReply::Status;

struct Line {
  FakeEventLoop loop;
  FakeSerialPort* port = nullptr;
  std::unique_ptr<ModemLine> line;

  Line() {
    auto fake = std::make_unique<FakeSerialPort>(loop);
    port = fake.get();
    line = std::make_unique<ModemLine>(loop, std::move(fake),
                                       [this] { return static_cast<std::int64_t>(loop.nowMs); });
    std::string error;
    EXPECT_TRUE(line->Open("/dev/modem", 115200, error)) << error;
  }
};

TEST(ModemLine, EndsEachWaitAtWhatAnswersTheCommand) {
  struct Case {
    const char* command;
    std::vector<FakeSerialPort::Reply> replies;
    Status status;
    AnswerKind kind;
    bool failed;
    std::uint64_t endsAtMs;  // virtual time when Exchange returned
  };
  const Case cases[] = {
      {"AT\r", {{"\r\nOK\r\n", 40}}, Status::kAnswered, AnswerKind::kOk, false, 40},
      // The answer in two pieces: the first holds no final code.
      {"AT+CSQ\r",
       {{"\r\n+CSQ: 20,99\r\n", 30}, {"\r\nOK\r\n", 90}},
       Status::kAnswered,
       AnswerKind::kOk,
       false,
       90},
      {"AT+CMGS=19\r", {{"\r\n> ", 20}}, Status::kAnswered, AnswerKind::kPrompt, false, 20},
      {"0011\x1A",
       {{"\r\n+CMS ERROR: 38\r\n", 1500}},
       Status::kAnswered,
       AnswerKind::kError,
       true,
       1500},
      // "+CMGS:" without a final code counts once the line was quiet a quarter of a second.
      {"0011\x1A", {{"\r\n+CMGS: 7\r\n", 100}}, Status::kAnswered, AnswerKind::kText, false, 350},
      // Unsolicited codes are never the answer.
      {"AT\r",
       {{"\r\nRING\r\n", 10}, {"\r\n+CMTI: \"SM\",1\r\n", 20}},
       Status::kNoAnswer,
       AnswerKind::kNothing,
       false,
       2000},
      {"AT\r", {}, Status::kNoAnswer, AnswerKind::kNothing, false, 2000},
  };
  for (const Case& c : cases) {
    Line line;
    line.port->respond = [&](const std::string&) { return c.replies; };
    const LineReply reply = line.line->Exchange(c.command, std::chrono::milliseconds(2000));
    EXPECT_EQ(reply.status, c.status) << c.command;
    EXPECT_EQ(reply.answer.failed, c.failed) << c.command;
    if (c.status == Status::kAnswered) {
      EXPECT_EQ(reply.answer.kind, c.kind) << c.command;
    }
    // Within a poll step of the moment.
    EXPECT_GE(line.loop.nowMs, c.endsAtMs) << c.command;
    EXPECT_LE(line.loop.nowMs, c.endsAtMs + 50) << c.command;
  }
}

TEST(ModemLine, KeepsWhatCameBehindTheFinalCodeForTheNextCommand) {
  Line line;
  line.port->respond = [](const std::string& sent) {
    if (sent == "AT\r") return std::vector<FakeSerialPort::Reply>{{"\r\nOK\r\n\r\nOK\r\n", 10}};
    return std::vector<FakeSerialPort::Reply>{};
  };
  EXPECT_EQ(line.line->Exchange("AT\r", std::chrono::seconds(1)).status, Status::kAnswered);
  // The second OK was already there: the next command's wait ends at once.
  line.port->respond = nullptr;
  const std::uint64_t before = line.loop.nowMs;
  const LineReply next = line.line->Exchange("ATE0\r", std::chrono::seconds(1));
  EXPECT_EQ(next.status, Status::kAnswered);
  EXPECT_EQ(line.loop.nowMs, before);
}

// A modem that answers in order, as a real one does: no answer comes before the one to the
// command sent before it. Commands it was not told about get no answer.
struct InOrderModem {
  FakeEventLoop& loop;
  std::map<std::string, FakeSerialPort::Reply> answers;
  std::uint64_t busyUntil = 0;

  std::vector<FakeSerialPort::Reply> operator()(const std::string& sent) {
    auto found = answers.find(sent);
    if (found == answers.end()) return {};
    FakeSerialPort::Reply reply = found->second;
    const std::uint64_t at = std::max(loop.nowMs + reply.delayMs, busyUntil);
    busyUntil = at;
    reply.delayMs = at - loop.nowMs;
    return {reply};
  }
};

// An answer that comes after the limit is never taken for a later command's: the line gets back
// in step first (quiet, then a plain AT that gets an OK of its own with nothing behind it).
TEST(ModemLine, GetsBackInStepBeforeTheNextCommandWhenAnAnswerCameTooLate) {
  const std::chrono::milliseconds limit(1000);
  const FakeSerialPort::Reply ok{"\r\nOK\r\n", 20};
  struct Case {
    const char* name;
    const char* unanswered;
    FakeSerialPort::Reply late;     // its answer, after twice the limit
    std::vector<std::string> sent;  // from the unanswered command on
    const char* setAside;
  };
  // A vector, not an array: GCC 12 at -O3 takes the array's strings for uninitialised.
  const std::vector<Case> cases = {
      {"an information answer",
       "AT+CSQ\r",
       {"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 2000},
       {"AT+CSQ\r", "AT\r", "AT\r", "AT+CREG?\r"},
       "+CSQ: 20,99 | OK | OK"},
      // A late plain OK looks like the AT's own: the OK that follows it gives it away.
      {"a bare OK",
       "AT+CNMI=2,1\r",
       {"\r\nOK\r\n", 2000},
       {"AT+CNMI=2,1\r", "AT\r", "AT\r", "AT+CREG?\r"},
       "OK | OK"},
      // The prompt came late: ESC first, so that the AT is not typed into a message.
      {"the prompt",
       "AT+CMGS=19\r",
       {"\r\n> ", 2000},
       {"AT+CMGS=19\r", "\x1B", "AT\r", "AT\r", "AT+CREG?\r"},
       "> | OK | OK"},
      // The answer came while the line was quiet before the AT: set aside at once.
      {"soon after the limit",
       "AT+CSQ\r",
       {"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 1200},
       {"AT+CSQ\r", "AT\r", "AT+CREG?\r"},
       "+CSQ: 20,99 | OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    InOrderModem modem{line.loop,
                       {{c.unanswered, c.late},
                        {"\x1B", ok},
                        {"AT\r", ok},
                        {"AT+CREG?\r", {"\r\n+CREG: 0,1\r\n\r\nOK\r\n", 20}}}};
    line.port->respond = [&](const std::string& sent) { return modem(sent); };
    EXPECT_EQ(line.line->Exchange(c.unanswered, limit).status, Status::kNoAnswer);
    EXPECT_TRUE(line.line->OutOfStep());
    const LineReply next = line.line->Exchange("AT+CREG?\r", limit);
    ASSERT_EQ(next.status, Status::kAnswered);
    EXPECT_EQ(next.answer.text, "+CREG: 0,1\r\n\r\nOK");
    EXPECT_EQ(next.setAside, c.setAside);
    EXPECT_EQ(line.port->sent, c.sent);
    EXPECT_FALSE(line.line->OutOfStep());
    // In step again: the next command goes at once.
    line.port->sent.clear();
    EXPECT_EQ(line.line->Exchange("AT\r", limit).status, Status::kAnswered);
    EXPECT_EQ(line.port->sent, std::vector<std::string>{"AT\r"});
  }
}

TEST(ModemLine, StaysOutOfStepAndSendsNothingWhileTheModemDoesNotAnswer) {
  const std::chrono::milliseconds limit(1000);
  Line line;
  // Silent, then answering again; the port was opened again in between.
  EXPECT_EQ(line.line->Exchange("AT+CMGL=4\r", limit).status, Status::kNoAnswer);
  const std::uint64_t before = line.loop.nowMs;
  const LineReply refused = line.line->Exchange("AT+CMGS=19\r", limit);
  EXPECT_EQ(refused.status, Status::kNoAnswer);
  EXPECT_NE(refused.error.find("out of step"), std::string::npos) << refused.error;
  // Bounded by twice the limit (and the quiet time around the AT).
  EXPECT_LE(line.loop.nowMs - before, 2 * 1000 + 2 * 500 + 100u);
  EXPECT_EQ(std::count(line.port->sent.begin(), line.port->sent.end(), "AT+CMGS=19\r"), 0);
  line.line->Close();
  std::string error;
  ASSERT_TRUE(line.line->Open("/dev/modem", 115200, error)) << error;
  EXPECT_TRUE(line.line->OutOfStep());
  line.port->respond = [](const std::string&) {
    return std::vector<FakeSerialPort::Reply>{{"\r\nOK\r\n", 20}};
  };
  line.port->sent.clear();
  EXPECT_EQ(line.line->Exchange("ATZ\r", limit).status, Status::kAnswered);
  EXPECT_EQ(line.port->sent, (std::vector<std::string>{"AT\r", "ATZ\r"}));

  // ESC written at the prompt: its OK is not the next command's answer.
  line.line->Write("\x1B");
  EXPECT_TRUE(line.line->OutOfStep());
  line.port->sent.clear();
  EXPECT_EQ(line.line->Exchange("AT+CSQ\r", limit).status, Status::kAnswered);
  EXPECT_EQ(line.port->sent, (std::vector<std::string>{"AT\r", "AT+CSQ\r"}));
}

TEST(ModemLine, TellsALostPortAndAPortThatDoesNotOpen) {
  Line line;
  line.port->respond = [&](const std::string&) {
    line.port->RaiseError(0, "Error reading Port");
    return std::vector<FakeSerialPort::Reply>{};
  };
  const LineReply reply = line.line->Exchange("AT\r", std::chrono::seconds(60));
  EXPECT_EQ(reply.status, Status::kPortLost);
  EXPECT_EQ(reply.error, "Error reading Port");
  EXPECT_LT(line.loop.nowMs, 1000u);

  Line again;
  again.line->Close();
  again.port->failingOpens = 1;
  std::string error;
  EXPECT_FALSE(again.line->Open("/dev/modem", 115200, error));
  EXPECT_EQ(error, "Error reopening Port");
  EXPECT_FALSE(again.line->IsOpen());
  EXPECT_EQ(again.line->Exchange("AT\r", std::chrono::seconds(1)).status, Status::kPortLost);
  EXPECT_TRUE(again.line->Open("/dev/modem", 115200, error));
}

}  // namespace
}  // namespace telmira::service
