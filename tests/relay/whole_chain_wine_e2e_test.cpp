// The whole Windows chain under Wine: a JScript or VBScript client (cscript) creates SMS.SMSCntr,
// SMS.dll finds the device through the device connection stand-in (pointing at 127.0.0.1) and
// relays over TCP to gantrel.exe, which sends through the PC's own SMS API into its spool or
// through a GSM modem on COM5 into modemsim's outbox. Each test works in a copy of the run's Wine
// prefix with a wineserver of its own (its registrations and its COM5 link meet no other test);
// port 27020 is shared with the relay's other tests under their lock. Skipped when the Windows
// build has no SMS.dll.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/relay/relay_test_support.h"
#include "tests/support/modemsim_process.h"
#include "tests/support/private_network.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace telmira {
namespace {

using testing::BackgroundProcess;
using testing::kDeadline;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;

constexpr char kStandInKey[] = "HKCU\\Software\\Orvanta\\DeviceLink";
const std::string kText = "Привет, мир";

class WholeChain : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!testing::WineAvailable()) GTEST_SKIP() << "no Windows build or Wine prefix";
    for (const char* built : {"SMS.dll", "DeviceLink.dll", "gantrel.exe"}) {
      if (!std::filesystem::exists(testing::BuiltWindowsProgram(built))) {
        GTEST_SKIP() << "the Windows build has no " << built;
      }
    }
    // Before anything is started: the copy's wineserver, and so gantrel.exe's sockets, take it.
    testing::EnterPrivateNetwork();
    ASSERT_TRUE(testing::WaitForFreePort()) << "port 27020 is in use before the test";
    prefix_ = dir_ / "prefix";
    ASSERT_EQ(testing::CopyWinePrefix(prefix_), "");
    // The copy's wineserver is started here, kept until TearDown and given /dev/null for its
    // output (when it ends it lists every object it still holds on standard error); the first
    // program starts the background services, which keep that program's output open: start them
    // with output to /dev/null too.
    ASSERT_EQ(RunProcess("/bin/sh",
                         {"-c",
                          "/usr/bin/wineserver -p </dev/null >/dev/null 2>&1; "
                          "/usr/bin/wine reg query HKCU >/dev/null 2>&1; true"},
                         Options())
                  .exitCode,
              0);
    std::filesystem::copy_file(testing::BuiltWindowsProgram("gantrel.exe"), dir_ / "gantrel.exe");
    ASSERT_EQ(
        Wine("regsvr32", {"/s", testing::WindowsPath(testing::BuiltWindowsProgram("SMS.dll"))})
            .exitCode,
        0);
    ASSERT_EQ(Wine("regsvr32",
                   {"/s", testing::WindowsPath(testing::BuiltWindowsProgram("DeviceLink.dll"))})
                  .exitCode,
              0);
    ASSERT_EQ(
        Wine("reg", {"add", kStandInKey, "/v", "DeviceAddress", "/d", "127.0.0.1", "/f"}).exitCode,
        0);
  }

  void TearDown() override {
    if (gantrel_) {
      EXPECT_FALSE(gantrel_->Running()) << "gantrel.exe still runs at the end of the test";
      gantrel_.reset();
    }
    if (!prefix_.empty()) testing::EndWineServer(prefix_);
  }

  // Wine in the copy, with code page 1251 as the PC's and the device's ANSI code page (Wine takes
  // it from the locale) and messages in English.
  ProcessOptions Options(std::map<std::string, std::string> env = {}) const {
    ProcessOptions options;
    options.workingDir = dir_.path();
    options.env = testing::WineEnvironment();
    options.env["WINEPREFIX"] = prefix_.string();
    options.env["LOCPATH"] = TELMIRA_WINE_LOCPATH;
    options.env["LANG"] = "ru_RU.UTF-8";
    options.env["LC_MESSAGES"] = "en_US.UTF-8";
    for (auto& [name, value] : env) options.env[name] = value;
    options.unsetEnv = {
        "LC_ALL",           "LANGUAGE",      "GANTREL_SMS_SPOOL", "GANTREL_SMS_MODEM",
        "GANTREL_CODEPAGE", "GANTREL_LISTEN"};
    options.timeout = kDeadline;
    return options;
  }

  ProcessResult Wine(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result = testing::RunUnderWine(program, args, Options());
    std::erase(result.out, '\r');
    return result;
  }

  // The script client (GetParam()) with cscript; what it printed.
  std::string Script(const std::vector<std::string>& args) {
    std::vector<std::string> all{
        "//nologo", testing::WindowsPath(std::string(TELMIRA_CHAIN_SCRIPTS) + "/" + GetParam())};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult result = Wine("cscript", all);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    NextCycle();
    return result.out;
  }

  void StartGantrel(std::map<std::string, std::string> env) {
    gantrel_ = std::make_unique<BackgroundProcess>(
        "/usr/bin/wine", std::vector<std::string>{(dir_ / "gantrel.exe").string()},
        Options(std::move(env)));
    listener_ = testing::WaitForListener();
  }

  void NextCycle() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (gantrel_ && gantrel_->Running() && std::chrono::steady_clock::now() < end) {
      const auto now = testing::FindListener();
      if (now) {
        listener_ = *now;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The whole exchange of a test: send, then Close ends gantrel.exe with its exit code 1.
  void SendAndClose() {
    EXPECT_EQ(Script({"send", "89261234567", kText}), "answer: [Send success]\n");
    EXPECT_EQ(Script({"close"}), "answer: [Exiting!]\n");
    const ProcessResult ended = gantrel_->Wait(kDeadline);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 1);
  }

  testing::TempDir dir_;
  std::filesystem::path prefix_;
  std::unique_ptr<BackgroundProcess> gantrel_;
  testing::Listener listener_;
};

TEST_P(WholeChain, ScriptSendsIntoTheSpoolOfGantrelAndClosesIt) {
  StartGantrel({{"GANTREL_SMS_SPOOL", "spool.jsonl"}});
  SendAndClose();
  const auto lines = testing::Lines(testing::ReadFile(dir_ / "spool.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(testing::SpoolLine("+79261234567", kText))) << lines[0];
}

TEST_P(WholeChain, ScriptSendsThroughTheModemOfGantrel) {
  testing::ModemsimProcess modem(dir_.path(), {});
  // The copy may hold the link another test of the run's prefix had set when it was taken.
  const std::filesystem::path com5 = prefix_ / "dosdevices" / "com5";
  std::filesystem::remove(com5);
  std::filesystem::create_symlink(modem.device(), com5);
  StartGantrel({{"GANTREL_SMS_MODEM", "COM5"}});
  SendAndClose();
  const auto sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("\"+79261234567\""), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find("UCS2"), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find(kText), std::string::npos) << sms[0];
}

INSTANTIATE_TEST_SUITE_P(Scripts, WholeChain, ::testing::Values("sms_client.js", "sms_client.vbs"),
                         [](const auto& info) {
                           return info.param == "sms_client.js" ? "JScript" : "VBScript";
                         });

}  // namespace
}  // namespace telmira
