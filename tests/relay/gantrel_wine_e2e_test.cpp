// gantrel.exe under Wine, driven by the Linux smscntr and by a raw client over TCP on
// 127.0.0.1:27020, each test in a network and a prefix copy of its own: the spool
// service, the modem service on COM5 linked to the native modemsim, and the set-up failure box.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "relay/RelayProtocol.h"
#include "telmira_version.h"
#include "tests/relay/relay_test_support.h"
#include "tests/support/modemsim_process.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace telmira {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::Block;
using testing::kDeadline;
using testing::Lines;
using testing::RawClient;
using testing::SpoolLine;

class GantrelUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::WineAvailable()) GTEST_SKIP() << "no Windows build or Wine prefix";
    // A network of the test's own before anything starts (test runs of other checkouts on this
    // machine use port 27020 too), and a copy of the prefix with a wineserver of its own, started
    // in that network: the server makes gantrel.exe's sockets, and its COM5 link and relay trace
    // setting meet no other test.
    testing::EnterPrivateNetwork();
    ASSERT_TRUE(testing::WaitForFreePort()) << "port 27020 is in use before the test";
    prefix_ = dir_ / "prefix";
    const testing::ProcessResult copy =
        testing::RunProcess("/bin/cp", {"-a", testing::WinePrefix().string(), prefix_.string()});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    ASSERT_EQ(testing::RunProcess("/bin/sh",
                                  {"-c",
                                   "/usr/bin/wineserver -p </dev/null >/dev/null 2>&1; "
                                   "/usr/bin/wine reg query HKCU >/dev/null 2>&1; true"},
                                  Options({}))
                  .exitCode,
              0);
    // A copy of its own: the modem service keeps its INI file and port-error log beside it.
    exe_ = dir_ / "gantrel.exe";
    std::filesystem::copy_file(testing::BuiltWindowsProgram("gantrel.exe"), exe_);
  }

  void TearDown() override {
    if (gantrel_) {
      EXPECT_FALSE(gantrel_->Running()) << "gantrel.exe still runs at the end of the test";
      gantrel_.reset();
    }
    if (!prefix_.empty()) testing::RunProcess("/usr/bin/wineserver", {"-k"}, Options({}));
  }

  // The prefix copy's COM5, linked to a pseudo-terminal for this test.
  std::filesystem::path Com5() const { return prefix_ / "dosdevices" / "com5"; }
  void LinkCom5(const std::string& device) {
    std::error_code ignored;
    std::filesystem::remove(Com5(), ignored);
    std::filesystem::create_symlink(device, Com5());
  }

  testing::ProcessOptions Options(std::map<std::string, std::string> env) const {
    testing::ProcessOptions options;
    options.workingDir = dir_.path();
    options.unsetEnv = {"GANTREL_SMS_SPOOL",     "GANTREL_SMS_MODEM", "GANTREL_SMS_SPEED",
                        "GANTREL_SMS_COMMAND",   "GANTREL_LISTEN",    "GANTREL_REQUEST_TIMEOUT",
                        "SMSCNTR_ANSWER_TIMEOUT"};
    for (const auto& [name, value] : testing::WineEnvironment()) options.env[name] = value;
    options.env["WINEPREFIX"] = prefix_.string();
    // The request bytes are Windows-1251, whatever Wine takes as the ANSI code page.
    options.env["GANTREL_CODEPAGE"] = "1251";
    options.env["SMSCNTR_DEVICE"] = "127.0.0.1";
    for (auto& [name, value] : env) options.env[name] = value;
    options.timeout = kDeadline;
    return options;
  }

  void StartGantrel(std::map<std::string, std::string> env) {
    gantrel_ = std::make_unique<BackgroundProcess>(
        "/usr/bin/wine", std::vector<std::string>{exe_.string()}, Options(std::move(env)));
    listener_ = testing::WaitForListener();
  }

  // After an exchange the server goes on listening on its one socket, unless it ended.
  void NextCycle() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (gantrel_->Running() && std::chrono::steady_clock::now() < end) {
      const auto now = testing::FindListener();
      if (now) {
        listener_ = *now;
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  testing::ProcessResult Smscntr(const std::vector<std::string>& args) {
    testing::ProcessResult result =
        testing::RunProcess(testing::BuiltProgram("smscntr"), args, Options({}));
    NextCycle();
    return result;
  }

  std::optional<std::string> Exchange(const std::string& request) {
    RawClient client;
    EXPECT_TRUE(client.Connect());
    EXPECT_TRUE(client.Send(request));
    auto answer = client.ReadToEnd();
    NextCycle();
    return answer;
  }

  testing::ProcessResult WaitForGantrel() {
    testing::ProcessResult result = gantrel_->Wait(kDeadline);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  testing::TempDir dir_;
  std::filesystem::path exe_;
  std::unique_ptr<BackgroundProcess> gantrel_;
  testing::Listener listener_;
  std::filesystem::path prefix_;
};

// The message boxes gantrel.exe showed, as Wine's relay trace of user32.MessageBoxW writes the
// calls on standard error: "Call user32.MessageBoxW(00000000,0040a000 L"text",0040a030
// L"Error",00000000) ret=...", that is the owner, the text, the caption and the type.
std::vector<std::string> MessageBoxCalls(const std::string& trace) {
  std::vector<std::string> calls;
  for (const std::string& line : Lines(trace)) {
    const std::size_t at = line.find("Call user32.MessageBoxW(");
    if (at != std::string::npos) calls.push_back(line.substr(at));
  }
  return calls;
}

// Limits the prefix's relay trace to MessageBoxW (every Wine test may write the same value).
void TraceMessageBoxes(const testing::ProcessOptions& options) {
  const testing::ProcessResult added =
      testing::RunProcess("/usr/bin/wine",
                          {"reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t",
                           "REG_SZ", "/d", "user32.MessageBoxW", "/f"},
                          options);
  ASSERT_EQ(added.exitCode, 0) << added.err;
}

TEST_F(GantrelUnderWine, SpoolServiceDrivenBySmscntr) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}});
  EXPECT_EQ(listener_.localAddress, "0100007F");  // 127.0.0.1 unless GANTREL_LISTEN says otherwise

  testing::ProcessResult sent = Smscntr({"send", "89261234567", "Привет,", "мир"});
  EXPECT_EQ(sent.out, "Send success\n");
  EXPECT_EQ(sent.exitCode, 0);
  // A second client in turn, a number without "+" and an empty message.
  EXPECT_EQ(Smscntr({"send", "79262909090", ""}).out, "Send success\n");
  // A request of 254 bytes fills the block and is taken whole.
  const std::string number = "+79261234567";
  const std::string longText(254 - number.size() - 1, 'L');
  EXPECT_EQ(Exchange(Block(number + "|" + longText)), Block("Send success"));
  // Text without "|" is malformed and ends nothing; the empty request ends gantrel.exe.
  EXPECT_EQ(Exchange(Block("GET / HTTP/1.1")), Block("Malformed request"));
  EXPECT_EQ(Exchange(Block("")), Block("Exiting!"));
  EXPECT_EQ(WaitForGantrel().exitCode, 1);

  const auto lines = Lines(testing::ReadFile(dir_ / "out.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(SpoolLine("+79261234567", "Привет, мир"))) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(SpoolLine("79262909090", ""))) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(SpoolLine(number, longText))) << lines[2];
}

TEST_F(GantrelUnderWine, ConnectionThatSendsNothingIsDroppedAndCloseEndsIt) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}, {"GANTREL_REQUEST_TIMEOUT", "1"}});
  {
    RawClient probe;
    ASSERT_TRUE(probe.Connect());
  }  // connects and closes without sending
  NextCycle();
  RawClient silent;
  ASSERT_TRUE(silent.Connect());
  EXPECT_EQ(silent.ReadToEnd(), std::string());  // dropped at the one-second limit
  NextCycle();
  ASSERT_TRUE(gantrel_->Running());
  // The next request is served. (A request that comes in pieces is read whole: the server's own
  // test, RelayServerTest.RequestsInPiecesAreReadWhole, cuts it where it likes.)
  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Send(Block("+79261234567|Hello world")));
  EXPECT_EQ(client.ReadToEnd(), Block("Send success"));
  NextCycle();

  const testing::ProcessResult closed = Smscntr({"close"});
  EXPECT_EQ(closed.out, "Exiting!\n");
  EXPECT_EQ(closed.exitCode, 0);
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
  EXPECT_TRUE(
      testing::ReadFile(dir_ / "out.jsonl").starts_with(SpoolLine("+79261234567", "Hello world")));
}

TEST_F(GantrelUnderWine, HelpVersionAndStopTellAndEnd) {
  const auto run = [&](const char* argument) {
    return testing::RunProcess("/usr/bin/wine", {exe_.string(), argument},
                               Options({{"GANTREL_SMS_SPOOL", "out.jsonl"}}));
  };
  // To the redirected output (a console would get the same), then the end: no server starts.
  const testing::ProcessResult help = run("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: gantrel.exe [--help | --version | --stop]\r\n"))
      << help.out;
  EXPECT_NE(help.out.find("GANTREL_LISTEN=ADDRESS"), std::string::npos) << help.out;
  const testing::ProcessResult version = run("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "gantrel " TELMIRA_VERSION_TEXT "\r\n");
  EXPECT_FALSE(testing::FindListener());

  // --stop without a relay says so; with one, the relay answers and ends.
  const testing::ProcessResult nobody = run("--stop");
  EXPECT_EQ(nobody.exitCode, 1);
  EXPECT_TRUE(nobody.err.starts_with("gantrel: 127.0.0.1:27020: Error connecting")) << nobody.err;
  StartGantrel({{"GANTREL_SMS_SPOOL", "out.jsonl"}});
  const testing::ProcessResult stopped = run("--stop");
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "Exiting!\r\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
}

TEST_F(GantrelUnderWine, WithoutAServiceThatOpensEveryRequestIsRefusedAndServingGoesOn) {
  // No service at all, and a spool that cannot be opened (a folder, a missing folder).
  std::filesystem::create_directory(dir_ / "folder");
  for (const std::map<std::string, std::string>& env :
       {std::map<std::string, std::string>{},
        std::map<std::string, std::string>{{"GANTREL_SMS_SPOOL", "folder"}},
        std::map<std::string, std::string>{{"GANTREL_SMS_SPOOL", "missing\\out.jsonl"}}}) {
    StartGantrel(env);
    EXPECT_EQ(Smscntr({"send", "+7", "x"}).out, "error opening SMS handle\n");
    EXPECT_EQ(Smscntr({"send", "+7", "y"}).out, "error opening SMS handle\n");
    EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
    EXPECT_EQ(WaitForGantrel().exitCode, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(GantrelUnderWine, MalformedSettingsShowTheirBoxAndEndAtOnce) {
  TraceMessageBoxes(Options({}));
  struct Case {
    std::map<std::string, std::string> env;
    const char* shown;
  } cases[] = {
      {{{"GANTREL_LISTEN", "localhost"}}, "gantrel: GANTREL_LISTEN is not"},
      {{{"GANTREL_SMS_SPOOL", "a"}, {"GANTREL_SMS_MODEM", "COM5"}},
       "gantrel: set only one of GANTREL_SMS_SPOOL and GANTREL_SMS_MODEM"},
      {{{"GANTREL_SMS_COMMAND", "telmira"}}, "gantrel: GANTREL_SMS_COMMAND is a Linux service"},
      // A modem port that cannot be opened is refused at start, not a minute into every request.
      {{{"GANTREL_SMS_MODEM", "COM7"}}, "gantrel: the modem on COM7: "},

  };
  for (Case& c : cases) {
    c.env["WINEDEBUG"] = "-all,+relay";
    const testing::ProcessResult result =
        testing::RunProcess("/usr/bin/wine", {exe_.string()}, Options(c.env));
    EXPECT_EQ(result.exitCode, 1) << c.shown;
    const auto calls = MessageBoxCalls(result.err);
    ASSERT_EQ(calls.size(), 1u) << result.err;
    EXPECT_NE(calls[0].find(std::string(" L\"") + c.shown), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(" L\"Error\",00000000)"), std::string::npos) << calls[0];
  }
  EXPECT_FALSE(testing::FindListener());
}

// One message through the modem service on COM5: the line modemsim's outbox got for it.
struct ModemCase {
  const char* name;
  std::vector<std::string> words;  // after "send"
  std::vector<std::string> expected;
};

class GantrelModemUnderWine : public GantrelUnderWine,
                              public ::testing::WithParamInterface<ModemCase> {};

TEST_P(GantrelModemUnderWine, MessageReachesTheNetworkWithItsCoding) {
  testing::ModemsimProcess modem(dir_.path(), {});
  LinkCom5(modem.device());
  StartGantrel({{"GANTREL_SMS_MODEM", "COM5"}});
  std::vector<std::string> args = {"send"};
  args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
  EXPECT_EQ(Smscntr(args).out, "Send success\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
  const auto sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  for (const std::string& part : GetParam().expected) {
    EXPECT_NE(sms[0].find(part), std::string::npos) << part << " in " << sms[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    LatinAndCyrillic, GantrelModemUnderWine,
    ::testing::Values(ModemCase{"Latin",
                                {"+79261234567", "Hello,", "world"},
                                {"GSM 7-bit", "Hello, world", "\"+79261234567\""}},
                      ModemCase{"Cyrillic",
                                {"89261234567", "Привет,", "мир"},
                                {"UCS2", "Привет, мир", "\"+79261234567\""}}),
    [](const ::testing::TestParamInfo<ModemCase>& info) { return std::string(info.param.name); });

TEST_F(GantrelUnderWine, ModemThatAnswersErrorGivesErrorSendingAndServingGoesOn) {
  // The first command (ATZ) is answered ERROR: the message is not taken.
  testing::ModemsimProcess modem(dir_.path(), {"--error-at", "1"});
  LinkCom5(modem.device());
  StartGantrel({{"GANTREL_SMS_MODEM", "COM5"}});
  EXPECT_EQ(Smscntr({"send", "+79261234567", "first"}).out, "Error sending message\n");
  EXPECT_EQ(Smscntr({"send", "+79261234567", "second"}).out, "Send success\n");
  EXPECT_EQ(Smscntr({"close"}).out, "Exiting!\n");
  EXPECT_EQ(WaitForGantrel().exitCode, 1);
  const auto sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("second"), std::string::npos) << sms[0];
}

TEST_F(GantrelUnderWine, PortAlreadyTakenShowsTheBindBoxAndExitsOne) {
  TraceMessageBoxes(Options({}));
  testing::ProcessResult result;
  {
    testing::PortHolder holder;
    ASSERT_TRUE(holder.listening());
    result = testing::RunProcess(
        "/usr/bin/wine", {exe_.string()},
        Options({{"GANTREL_SMS_SPOOL", "out.jsonl"}, {"WINEDEBUG", "-all,+relay"}}));
  }
  EXPECT_EQ(result.exitCode, 1);
  // No owner, the text, the caption "Error", type 0; one box, then the end.
  const auto calls = MessageBoxCalls(result.err);
  ASSERT_EQ(calls.size(), 1u) << result.err;
  EXPECT_TRUE(calls[0].starts_with("Call user32.MessageBoxW(00000000,")) << calls[0];
  EXPECT_NE(calls[0].find(" L\"Bind the socket failed\","), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(" L\"Error\",00000000)"), std::string::npos) << calls[0];
}

}  // namespace
}  // namespace telmira
