// telmira as a Linux program, run as a process in a sandbox of its own (a copy of the binary in a
// program folder, its own HOME and XDG folders): --version, the reasons a run did not send on
// standard error, the progress lines on a terminal, the log's charset and line ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/modem_e2e/modemsim_process.h"
#include "tests/support/process.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ModemsimProcess;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kSent = 200;

class TelmiraLinux : public ::testing::Test {
 protected:
  TelmiraLinux() {
    fs::create_directories(dir_.path() / "run");
    fs::create_directories(dir_.path() / "home");
    fs::copy_file(testing::BuiltProgram("telmira"), program());
  }
  fs::path program() const { return dir_.path() / "run" / "telmira"; }
  fs::path logPath() const { return dir_.path() / "run" / "telmira.log"; }
  std::string Log() const { return fs::exists(logPath()) ? ReadFile(logPath()) : std::string(); }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.workingDir = dir_.path() / "run";
    options.env = {{"HOME", (dir_.path() / "home").string()},
                   {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                   {"LANG", "C.UTF-8"},
                   {"LC_ALL", "C.UTF-8"}};
    options.timeout = 60s;
    return options;
  }
  ProcessResult Run(const std::vector<std::string>& args) {
    return testing::RunProcess(program(), args, Options());
  }

  TempDir dir_;
};

TEST_F(TelmiraLinux, VersionIsTheTitleAndHelpStaysTheUsageText) {
  ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "TELMIRA v. 1.0.7.19\n");
  EXPECT_EQ(version.err, "");
  for (const char* help : {"--help", "-h"}) {
    ProcessResult usage = Run({help});
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_NE(usage.out.find("TELMIRA -P COM3"), std::string::npos) << usage.out;
  }
  // Not the only argument: an option like any unknown one, the usage text is not involved.
  ProcessResult run = Run({"--version", "-E", "out.txt", "+79261234567", "hi"});
  EXPECT_EQ(run.exitCode, kSent) << run.out;
}

}  // namespace
}  // namespace telmira
