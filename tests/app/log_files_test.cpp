#include <gtest/gtest.h>

#include "tests/support/fake_telmira_services.h"
#include "text/LogFiles.h"

namespace telmira {
namespace {

using testing::FakeTelmira;
using Status = platform::AppendOutcome::Status;

TEST(ComposeLogLine, ColumnsAndCleaning) {
  platform::LocalTime time{2009, 3, 7, 9, 5, 1};
  EXPECT_EQ(ComposeLogLine(time, false, "", "text"), "07.03.09 09:05:01\ttext");
  EXPECT_EQ(ComposeLogLine(time, true, "", "text"), "07.03.09 09:05:01\t\ttext");
  EXPECT_EQ(ComposeLogLine(time, true, "Serv1", "OK\r\n\r\nERROR"),
            "07.03.09 09:05:01\tServ1\tOK ERROR");
  EXPECT_EQ(ComposeLogLine(time, false, "", "a   b\t\tc \n"), "07.03.09 09:05:01\ta b\t\tc ");
}

TEST(WriteLog, AppendsLinesWithCrLf) {
  FakeTelmira t;
  t.ctx.state.LogFile = "/l.log";
  t.files.files["/l.log"] = "old\r\n";
  WriteLog(t.ctx, "one");
  WriteLog(t.ctx, "two");
  EXPECT_EQ(t.files.files["/l.log"], "old\r\n22.12.26 14:37:05\tone\r\n22.12.26 14:37:05\ttwo\r\n");
}

TEST(WriteLog, EmptyLogFileWritesNothing) {
  FakeTelmira t;
  WriteLog(t.ctx, "x");
  EXPECT_TRUE(t.files.files.empty());
  EXPECT_TRUE(t.ui.messages.empty());
}

TEST(WriteLog, PlugInHookTakesTheLineOrFails) {
  FakeTelmira t;
  t.ctx.state.LogFile = "/l.log";
  std::vector<std::string> taken;
  t.ctx.hooks.saveLogFile = [&taken](std::string_view line) {
    taken.emplace_back(line);
    return true;
  };
  WriteLog(t.ctx, "a\r\nb");
  EXPECT_EQ(taken, std::vector<std::string>{"22.12.26 14:37:05\ta b"});
  EXPECT_TRUE(t.files.files.empty());

  t.ctx.hooks.saveLogFile = [](std::string_view) -> bool {
    throw std::runtime_error("plug-in failed");
  };
  WriteLog(t.ctx, "c");
  t.ctx.hooks.saveLogFile = [](std::string_view) { return false; };
  WriteLog(t.ctx, "d");
  EXPECT_EQ(t.files.files["/l.log"], "22.12.26 14:37:05\tc\r\n22.12.26 14:37:05\td\r\n");
}

TEST(WriteLog, AFailureIsToldOncePerRunInABoxOrWithQuietOnTheSide) {
  struct Row {
    Status status;
    std::string message;
  };
  const Row rows[] = {
      {Status::kOpenFailed, "TELMIRA(117) Error open file: /l.log"},
      {Status::kShortWrite, "TELMIRA(112) Error record to file: /l.log"},
      {Status::kWriteFailed, "TELMIRA(115) Error record to file: No space left on device"},
  };
  for (const auto& row : rows) {
    for (bool quiet : {false, true}) {
      FakeTelmira t;
      t.ctx.state.LogFile = "/l.log";
      t.ctx.state.Quiet = quiet;
      t.files.failAppend = {row.status, "No space left on device"};
      WriteLog(t.ctx, "x");
      WriteLog(t.ctx, "y");
      EXPECT_EQ(t.ui.messages, quiet ? std::vector<std::string>{} : std::vector{row.message});
      EXPECT_EQ(t.ui.diagnostics,
                quiet ? std::vector{"telmira: " + row.message} : std::vector<std::string>{});
    }
  }
  // Another log of the same run is told on its own.
  FakeTelmira two;
  two.files.failAppend = {Status::kOpenFailed, ""};
  two.ctx.state.LogFile = "/a.log";
  WriteLog(two.ctx, "x");
  two.ctx.state.LogFile = "/b.log";
  WriteLog(two.ctx, "x");
  EXPECT_EQ(two.ui.messages, (std::vector<std::string>{"TELMIRA(117) Error open file: /a.log",
                                                       "TELMIRA(117) Error open file: /b.log"}));
}

TEST(WriteLog, NestedWriteIsQueuedNotLost) {
  FakeTelmira t;
  t.ctx.state.LogFile = "/l.log";
  bool nested = false;
  // The first line's hook re-enters WriteLog, as a handler run during message processing would.
  t.ctx.hooks.saveLogFile = [&](std::string_view) {
    if (!nested) {
      nested = true;
      WriteLog(t.ctx, "second");
    }
    return false;
  };
  WriteLog(t.ctx, "first");
  EXPECT_EQ(t.files.files["/l.log"], "22.12.26 14:37:05\tfirst\r\n22.12.26 14:37:05\tsecond\r\n");
  EXPECT_FALSE(t.ctx.logWriteBusy);
}

TEST(WriteEmulation, ExactBytesBackToBack) {
  FakeTelmira t;
  t.ctx.state.EmulationFile = "OUT.TXT";
  WriteEmulation(t.ctx, "AT+CMGF=0\r");
  WriteEmulation(t.ctx, std::string("\x00\x1A", 2));
  EXPECT_EQ(t.files.files["OUT.TXT"], std::string("AT+CMGF=0\r\x00\x1A", 12));

  t.files.failAppend = {Status::kOpenFailed, ""};
  WriteEmulation(t.ctx, "x");
  EXPECT_EQ(t.ui.messages, std::vector<std::string>{"TELMIRA(202) Error open file: OUT.TXT"});

  FakeTelmira none;
  WriteEmulation(none.ctx, "x");
  EXPECT_TRUE(none.files.files.empty());
}

}  // namespace
}  // namespace telmira
