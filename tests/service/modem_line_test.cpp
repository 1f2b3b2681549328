// The pool's modem line on the fake port, in the fake loop's virtual time: what ends a command's
// wait, and that the time limit is the caller's.
#include <gtest/gtest.h>

#include <memory>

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
