// telmira as a Linux program, run as a process in a sandbox of its own (a copy of the binary in a
// program folder, its own HOME and XDG folders): --version, the reasons a run did not send on
// standard error, the progress lines on a terminal, the log's charset and line ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/modemsim_process.h"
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

  // The run with its standard error on a pseudo-terminal: what appeared there, LF line ends.
  std::string RunWithStderrOnATerminal(const std::vector<std::string>& args,
                                       ProcessResult& result) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    ProcessOptions options = Options();
    options.env["TELMIRA_TEST_PTY"] = ptsname(master);
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" 2>\"$TELMIRA_TEST_PTY\"",
                                          program().string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    result = testing::RunProcess("/bin/sh", shellArgs, options);
    std::string seen;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    std::erase(seen, '\r');
    return seen;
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

TEST_F(TelmiraLinux, TheLogIsUtf8WithLfLineEnds) {
  ProcessResult r =
      Run({"-D", "-L", "-M", "Сервер", "-E", "out.txt", "+79261234567", "отключение", "диска"});
  EXPECT_EQ(r.exitCode, kSent) << r.out;
  std::string log = Log();
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_NE(log.find("\tСервер\tMessage: отключение диска \n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tСервер\tSent Message is successfully!\n"), std::string::npos) << log;
  EXPECT_EQ(log.back(), '\n');
  // The port-emulation file is the modem's bytes, not a log: untouched.
  EXPECT_NE(ReadFile(dir_.path() / "run" / "OUT.TXT").find("AT+CMGF=0\r"), std::string::npos);
}

TEST_F(TelmiraLinux, ARunThatSendsEverythingPrintsNothingOnStandardError) {
  ModemsimProcess modem(dir_.path(), {});
  ProcessResult r = Run({"-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_EQ(r.out, "Sent Message is successfully!\n");
  EXPECT_EQ(r.err, "");  // not a terminal: no progress lines either
}

TEST_F(TelmiraLinux, ReportOptionAsksEveryPartForAStatusReportAndLogsItsReference) {
  ModemsimProcess modem(dir_.path() / "modem", {"--report-delay", "0"});
  ProcessResult r = Run({"-R", "-LF", logPath().string(), "-P", modem.device(), "+79261234567",
                         std::string(200, 'x')});
  EXPECT_EQ(r.exitCode, kSent) << r.err;
  const std::vector<std::string> sms = modem.Outbox();
  ASSERT_EQ(sms.size(), 2u);
  for (const std::string& line : sms) {
    EXPECT_NE(line.find("\"statusReportRequest\":true"), std::string::npos) << line;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Status report asked for +79261234567, part 1, message reference 1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Status report asked for +79261234567, part 2, message reference 2\n"),
            std::string::npos)
      << log;
  // The network made the reports; telmira did not wait for them (nor set the modem up for them).
  EXPECT_TRUE(modem.WaitForTranscript("(a status report, not routed"));
  ProcessResult plain = Run({"-P", modem.device(), "+79261234567", "no report"});
  EXPECT_EQ(plain.exitCode, kSent);
  EXPECT_NE(modem.Outbox().back().find("\"statusReportRequest\":false"), std::string::npos);
}

TEST_F(TelmiraLinux, AMissingDeviceIsToldAtTheFirstAttemptAndTheTimeLimitWithWhatWasNotReached) {
  ProcessResult r = Run({"-W", "2", "-P", "/dev/ttyUSB9", "+79261234567", "test"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "telmira: /DEV/TTYUSB9: Error reopening Port (no device /DEV/TTYUSB9); is the modem "
            "plugged in? ls /dev/serial/by-id lists the serial devices\n"
            "telmira: time limit of 2 s reached: 0 of 1 messages accepted; not reached: "
            "+79261234567\n");
  // The log has the port error at every reopen, as before.
  EXPECT_NE(Log().find("\tError /DEV/TTYUSB9: Error reopening Port (no device /DEV/TTYUSB9)"),
            std::string::npos);
}

TEST_F(TelmiraLinux, ADeviceTheUserMayNotOpenNamesTheDialoutGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run telmira as another user";
  ModemsimProcess modem(dir_.path() / "modem", {});
  ASSERT_EQ(chmod(modem.device().c_str(), 0600), 0);
  // An ordinary user who can write the program folder but is in no group.
  for (const fs::path& folder : {dir_.path(), dir_.path() / "run", dir_.path() / "home"}) {
    fs::permissions(folder, fs::perms::all);
  }
  ProcessResult r =
      testing::RunProcess("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", program().string(),
                           "-Q", "-W", "1", "-P", modem.device(), "+79261234567", "test"},
                          Options());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  std::string device = modem.device();
  std::string upper = device;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "telmira: " + upper + ": Error reopening Port (" + device +
                ": Permission denied); you may not open it: add your user to the group that owns "
                "it (usually dialout: sudo usermod -aG dialout $USER, then log in again)");
  EXPECT_NE(r.err.find("telmira: time limit of 1 s reached"), std::string::npos) << r.err;
  EXPECT_TRUE(modem.Commands().empty());
}

struct Refusal {
  const char* name;
  std::vector<std::string> faults;
  std::string told;
};

class TelmiraRefusal : public TelmiraLinux, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TelmiraRefusal, IsToldWithItsMeaning) {
  ModemsimProcess modem(dir_.path(), GetParam().faults);
  ProcessResult r = Run({"-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Sent message is Error!\n");  // the box, as before
  EXPECT_EQ(r.err, GetParam().told);
  EXPECT_TRUE(modem.Outbox().empty());
  EXPECT_EQ(Log(), "");  // nothing is logged without -L, as before
}

INSTANTIATE_TEST_SUITE_P(
    ModemAnswers, TelmiraRefusal,
    ::testing::Values(
        Refusal{"CmsErrorOfTheSubmission",
                {"--fail-pdu", "1=+CMS ERROR: 38"},
                "telmira: the modem refused: +CMS ERROR: 38 (network out of order)\n"},
        Refusal{"ErrorOfAnInitCommand", {"--error-at", "2"}, "telmira: the modem refused: ERROR\n"},
        Refusal{"CmsErrorOfTheLength",
                {"--error-on", "AT+CMGS", "--error-text", "+CMS ERROR: 304"},
                "telmira: the modem refused: +CMS ERROR: 304 (invalid PDU mode parameter)\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(TelmiraLinux, ACutShortRunNamesTheRecipientsItDidNotReach) {
  // The first SMS takes five commands (about 2.5 s); from the sixth on the modem is silent.
  ModemsimProcess modem(dir_.path(), {"--silent-from", "6"});
  ProcessResult r = Run({"-Q", "-W", "5", "-P", modem.device(),
                         "+79261234567,+79262909090,+79263333333", "planned outage"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "telmira: time limit of 5 s reached: 1 of 3 messages accepted; not reached: "
            "+79262909090, +79263333333\n");
  EXPECT_EQ(modem.Outbox().size(), 1u);
}

TEST_F(TelmiraLinux, ProgressLinesOnlyOnATerminal) {
  ModemsimProcess modem(dir_.path(), {});
  ProcessResult r;
  // 200 letters go as two concatenated parts.
  std::string seen =
      RunWithStderrOnATerminal({"-P", modem.device(), "+79261234567", std::string(200, 'a')}, r);
  EXPECT_EQ(r.exitCode, kSent) << r.out;
  EXPECT_EQ(seen, "[1/1] +79261234567: sent, 2 parts\n");
  EXPECT_EQ(r.out, "Sent Message is successfully!\n");
  // -Q: nothing, not even on a terminal; without -Q a line per recipient.
  seen = RunWithStderrOnATerminal({"-Q", "-E", "out.txt", "+79261234567,+79262909090", "hi"}, r);
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_EQ(seen, "");
  seen = RunWithStderrOnATerminal({"-E", "out.txt", "+79261234567,+79262909090", "hi"}, r);
  EXPECT_EQ(seen, "[1/2] +79261234567: sent, 1 part\n[2/2] +79262909090: sent, 1 part\n");
}

}  // namespace
}  // namespace telmira
