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
#include "tests/support/sandbox.h"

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

// Runs the built programs as child processes and compares exit code, standard output and standard
// error, often the whole text, with what a Linux user should see. The fixture gives a test its own
// sandbox, so files left by one run are there for the next run of the same test. Where a modem is
// needed, a ModemsimProcess is started first, because its device name goes into the arguments
// after -P; its outbox and command list then show what really arrived. Exit code 200 stands for a
// run that sent, while 0 covers the help texts as well as runs that sent nothing, so 0 must not be
// read as success.
constexpr int kSent = 200;

// gtest builds a new fixture object for every test, and with it a new sandbox_. Several runs
// inside one test share that sandbox, so they use different output file names where a leftover
// file would spoil a check.
class TelmiraLinux : public ::testing::Test {
 protected:
  fs::path program() const { return sandbox_.program(); }
  fs::path work() const { return sandbox_.workDir(); }
  fs::path logPath() const { return sandbox_.programDir() / "telmira.log"; }
  std::string Log() const { return sandbox_.Log(); }

  // Returned by value, so a test can add an environment variable or standard input to its copy
  // without changing the options of a later Run.
  ProcessOptions Options() const { return sandbox_.Options(); }
  ProcessResult Run(const std::vector<std::string>& args) {
    return testing::RunProcess(program(), args, Options());
  }

  // The run with its standard error on a pseudo-terminal: what appeared there, LF line ends.
  std::string RunWithStderrOnATerminal(const std::vector<std::string>& args,
                                       ProcessResult& result) {
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process
    // itself. The slave side can be opened only after grantpt and unlockpt below.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    ProcessOptions options = Options();
    // The slave's path travels in the environment, so the shell opens it by name and no quoting of
    // the path is needed in the script text.
    options.env["TELMIRA_TEST_PTY"] = ptsname(master);
    // After -c and the script, sh takes the next argument as $0 and the rest as "$@", so the
    // program's path is $0 and its arguments pass through unsplit. Only descriptor 2 is
    // redirected; standard output is still captured in result. With exec the program replaces the
    // shell, so the exit code is its own.
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" 2>\"$TELMIRA_TEST_PTY\"",
                                          program().string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    // The terminal is read only after the program has ended, so what it writes there has to fit
    // into the kernel's terminal buffer. That holds for a few progress lines, not for bulk output.
    result = testing::RunProcess("/bin/sh", shellArgs, options);
    std::string seen;
    // Without O_NONBLOCK the read below could wait forever when nothing was written, which is just
    // what the -Q case expects.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      // Both ways of running dry end the loop: an error because no data is waiting, or the error
      // Linux gives on the master once the slave side is closed and drained.
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    // The terminal's output processing turns each LF into CR LF; removing the CR lets the tests
    // compare with plain "\n".
    std::erase(seen, '\r');
    return seen;
  }

  // For the cases run as another user: the sandbox's folders are open to everyone.
  void OpenTheSandboxToEveryone() const {
    // The parent folders are in the list too, because another user needs search permission on
    // every folder along a path. The change is not recursive: files inside keep their modes.
    for (const fs::path& folder :
         {sandbox_.root(), sandbox_.programDir(), work(), sandbox_.root() / "home",
          sandbox_.root() / "config", sandbox_.root() / "config" / "telmira"}) {
      fs::permissions(folder, fs::perms::all);
    }
  }

  testing::TelmiraSandbox sandbox_{testing::Build::kNative};
};

TEST_F(TelmiraLinux, VersionAndTheEnglishHelp) {
  ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "TELMIRA v. 1.0.7.19\n");
  EXPECT_EQ(version.err, "");
  for (const char* help : {"--help", "-h"}) {
    ProcessResult r = Run({help});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // rfind with start position 0 can match only at the beginning, so this checks that the help
    // starts with the usage line, not merely that it contains it.
    EXPECT_EQ(r.out.rfind("Usage: telmira [OPTION]... RECIPIENTS MESSAGE...\n", 0), 0u) << r.out;
    for (const char* part :
         {"\n  -FA ", "\n  -P PORT ", "\n  -LF LOGFILE ", "--version", "Exit status:", "\n  200 ",
          "telmira -P /dev/ttyUSB0 ", "~/.config/telmira/settings", "See also: telmira(1)"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    // The Linux help names devices such as /dev/ttyUSB0; a COM1 in it would be text meant for
    // Windows.
    EXPECT_EQ(r.out.find("COM1"), std::string::npos);
  }
  // Without arguments and for "/?" the usage text stays.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"/?"}}) {
    ProcessResult usage = Run(args);
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_NE(usage.out.find("TELMIRA -P COM3"), std::string::npos) << usage.out;
  }
}

// Every Linux program answers --help on standard output and --version with its name and version,
// both with exit 0, and starts nothing else (no server, no pseudo-terminal).
TEST(LinuxPrograms, HelpAndVersion) {
  // The version text is compared whole, with its line end, while helpHas need only occur somewhere
  // in the help.
  struct Row {
    const char* program;
    const char* version;
    const char* helpHas;
    bool optional = false;  // built only where its libraries are
  };
  const Row rows[] = {
      {"telmira", "TELMIRA v. 1.0.7.19\n", "Usage: telmira [OPTION]..."},
      {"gantrel", "gantrel 1.0.7.19\n", "Usage: gantrel [--help | --version]"},
      {"modemsim", "modemsim 1.0.7.19\n", "modemsim --help | --version"},
      {"pdutool", "pdutool 1.0.7.19\n", "pdutool --help | --version"},
      {"smscntr", "smscntr 1.0.7.19\n", "smscntr --help | --version"},
      {"telmiractl", "telmiractl 1.0.7.19\n", "Usage: telmiractl ", true},
  };
  // Serves as both working directory and HOME, as these programs run without the telmira sandbox.
  TempDir dir;
  ProcessOptions options;
  options.workingDir = dir.path();
  options.env = {{"HOME", dir.path().string()}};
  options.timeout = 30s;
  for (const Row& row : rows) {
    // Only a row marked optional may be skipped when its program is absent; for the others a
    // missing binary fails the checks below.
    if (row.optional && !fs::exists(testing::BuiltProgram(row.program))) continue;
    ProcessResult version =
        testing::RunProcess(testing::BuiltProgram(row.program), {"--version"}, options);
    EXPECT_EQ(version.exitCode, 0) << row.program;
    EXPECT_EQ(version.out, row.version);
    EXPECT_EQ(version.err, "") << row.program;
    ProcessResult help =
        testing::RunProcess(testing::BuiltProgram(row.program), {"--help"}, options);
    EXPECT_EQ(help.exitCode, 0) << row.program;
    EXPECT_NE(help.out.find(row.helpHas), std::string::npos) << row.program << ": " << help.out;
    EXPECT_EQ(help.err, "") << row.program;
  }
}

TEST_F(TelmiraLinux, AnUnknownOptionIsToldAndSkipped) {
  // Two unknown options stand directly before -E. An unknown option must not take the next
  // argument as its value: if -X swallowed -E, out.txt would no longer be the emulation file.
  ProcessResult r = Run({"--quiet", "-X", "-E", "out.txt", "+79261234567", "x"});
  EXPECT_EQ(r.exitCode, kSent) << r.out;
  EXPECT_EQ(r.out, "Sent Message is successfully!\n");  // --quiet is not -Q
  EXPECT_EQ(r.err,
            "telmira: unknown option --quiet, ignored\n"
            "telmira: unknown option -X, ignored\n");
}

TEST_F(TelmiraLinux, FileAndDeviceNamesKeepTheirCase) {
  ProcessResult r = Run({"-E", "Out.txt", "+79261234567", "hi"});
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_TRUE(fs::exists(work() / "Out.txt"));
  // File names are case-sensitive here, so an upper-cased name would create a second, different
  // file.
  EXPECT_FALSE(fs::exists(work() / "OUT.TXT"));
  // A port that does not open is tried again until the time limit, so -W 1 keeps this case to
  // about a second.
  ProcessResult port = Run({"-Q", "-W", "1", "-P", "/dev/ttyNoSuch9", "+79261234567", "hi"});
  EXPECT_NE(port.err.find("telmira: /dev/ttyNoSuch9: Error reopening Port"), std::string::npos)
      << port.err;
  EXPECT_EQ(port.err.find("/DEV/"), std::string::npos) << port.err;
}

TEST_F(TelmiraLinux, ANumbersFileThatCannotBeReadSaysWhy) {
  ProcessResult missing = Run({"-E", "out.txt", "missing-file.txt", "hi"});
  // A numbers file that cannot be read gives exit code 0, the same as the help; the cause is found
  // only in the text, which goes to both streams.
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(missing.out, "File does Not exist: missing-file.txt (No such file or directory)\n");
  EXPECT_EQ(missing.err,
            "telmira: File does Not exist: missing-file.txt (No such file or directory)\n");
  fs::create_directories(work() / "phones.d");
  ProcessResult folder = Run({"-E", "out.txt", "phones.d", "hi"});
  EXPECT_EQ(folder.out, "File is a folder: phones.d\n");
  if (geteuid() == 0) return;  // root reads any file
  WriteFile(work() / "locked.txt", "+79261234567\n");
  // With no permission bits even the owner's open fails, so the file has to be written before it
  // is locked.
  fs::permissions(work() / "locked.txt", fs::perms::none);
  ProcessResult locked = Run({"-E", "out.txt", "locked.txt", "hi"});
  EXPECT_EQ(locked.out, "File can Not be read: locked.txt (Permission denied)\n");
}

TEST_F(TelmiraLinux, TheMessageFromStandardInput) {
  ProcessOptions options = Options();
  // The line end must not become part of the message: with it the text would have 18 characters,
  // and the length in the PDU below would be hex 12 instead of 11 (17).
  options.stdinText = "Disk full on /var\n";
  ProcessResult r =
      testing::RunProcess(program(), {"-E", "out.txt", "+79261234567", "=", "-"}, options);
  EXPECT_EQ(r.exitCode, kSent) << r.out << r.err;
  // "Disk full on /var" as 17 septets.
  EXPECT_NE(ReadFile(work() / "out.txt").find("0000A711C4F47C0D32D7D96CD0DB0D7AD9C372"),
            std::string::npos)
      << ReadFile(work() / "out.txt");
  // Nothing on standard input: an empty message, nothing is sent.
  ProcessResult empty = Run({"-E", "empty.txt", "+79261234567", "=", "-"});
  EXPECT_EQ(empty.exitCode, 0);
  // The emulation file is not even created, so the run stops before any dialogue with the port
  // begins.
  EXPECT_FALSE(fs::exists(work() / "empty.txt"));
}

TEST_F(TelmiraLinux, TheLogIsUtf8WithLfLineEnds) {
  ProcessResult r =
      Run({"-D", "-L", "-M", "Сервер", "-E", "out.txt", "+79261234567", "отключение", "диска"});
  EXPECT_EQ(r.exitCode, kSent) << r.out;
  std::string log = Log();
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  // Each word of the message is followed by a blank, which leaves one before the line end. The
  // search compares bytes with the UTF-8 literal, so a log in another charset would not match.
  EXPECT_NE(log.find("\tСервер\tMessage: отключение диска \n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tСервер\tSent Message is successfully! (+79261234567)\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.back(), '\n');
  // The port-emulation file is the modem's bytes, not a log: untouched.
  EXPECT_NE(ReadFile(work() / "out.txt").find("AT+CMGF=0\r"), std::string::npos);
}

TEST_F(TelmiraLinux, ARunThatSendsEverythingPrintsNothingOnStandardError) {
  ModemsimProcess modem(sandbox_.root(), {});
  ProcessResult r = Run({"-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_EQ(r.out, "Sent Message is successfully!\n");
  EXPECT_EQ(r.err, "");  // not a terminal: no progress lines either
}

TEST_F(TelmiraLinux, ReportOptionAsksEveryPartForAStatusReportAndLogsItsReference) {
  ModemsimProcess modem(sandbox_.root() / "modem", {"--report-delay", "0"});
  // -LF names the file that Log() is read back from below. The 200 letters exceed the 160 septets
  // of a single SMS, so the text goes as two parts, 153 and 47, and both must carry the request.
  ProcessResult r = Run({"-R", "-LF", logPath().string(), "-P", modem.device(), "+79261234567",
                         std::string(200, 'x')});
  EXPECT_EQ(r.exitCode, kSent) << r.err;
  const std::vector<std::string> sms = modem.Outbox();
  // ASSERT stops the test here on a wrong count, before the per-part checks that rely on two
  // lines.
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
  // The counter-check on the same modem: without -R the flag must be false. The outbox now holds
  // three lines, and back() is the one just sent.
  ProcessResult plain = Run({"-P", modem.device(), "+79261234567", "no report"});
  EXPECT_EQ(plain.exitCode, kSent);
  EXPECT_NE(modem.Outbox().back().find("\"statusReportRequest\":false"), std::string::npos);
}

TEST_F(TelmiraLinux, AMissingDeviceIsToldAtTheFirstAttemptAndTheTimeLimitWithWhatWasNotReached) {
  ProcessResult r = Run({"-W", "2", "-P", "/dev/ttyUSB9", "+79261234567", "test"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // The whole text is compared, so it also proves that the port error appears once on standard
  // error, although the port is tried repeatedly within the 2 s.
  EXPECT_EQ(r.err,
            "telmira: /dev/ttyUSB9: Error reopening Port (no device /dev/ttyUSB9); is the modem "
            "plugged in? ls /dev/serial/by-id lists the serial devices\n"
            "telmira: time limit of 2 s reached: 0 of 1 messages accepted; not reached: "
            "+79261234567\n");
  // The log has the port error at every reopen, as before.
  EXPECT_NE(Log().find("\tError /dev/ttyUSB9: Error reopening Port (no device /dev/ttyUSB9)"),
            std::string::npos);
}

TEST_F(TelmiraLinux, ADeviceTheUserMayNotOpenNamesTheDialoutGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run telmira as another user";
  ModemsimProcess modem(sandbox_.root() / "modem", {});
  // Mode 0600 leaves the device to its owner, root, so the unprivileged run below gets "Permission
  // denied".
  ASSERT_EQ(chmod(modem.device().c_str(), 0600), 0);
  // An ordinary user who can write the program folder but is in no group.
  OpenTheSandboxToEveryone();
  // setpriv changes the user and then executes the program in its place, so the exit code is
  // telmira's. Without --clear-groups the process would keep root's supplementary groups, and the
  // case of a user in no group would not be tested.
  ProcessResult r =
      testing::RunProcess("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", program().string(),
                           "-Q", "-W", "1", "-P", modem.device(), "+79261234567", "test"},
                          Options());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  std::string device = modem.device();
  // Only the first line is compared whole; the time limit line that follows is checked separately.
  // $USER is literal text in the advice, not expanded.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "telmira: " + device + ": Error reopening Port (" + device +
                ": Permission denied); you may not open it: add your user to the group that owns "
                "it (usually dialout: sudo usermod -aG dialout $USER, then log in again)");
  EXPECT_NE(r.err.find("telmira: time limit of 1 s reached"), std::string::npos) << r.err;
  // The modem received no command at all, so the refusal came from opening the device and not from
  // the dialogue.
  EXPECT_TRUE(modem.Commands().empty());
}

// Fast answers: a device that is not there, or that the user may not open, ends the run at the
// first attempt (the default time limit of 180 s would pass the test's own limit), with the cause.
TEST_F(TelmiraLinux, FastAnswersEndAtOnceOnADeviceThatCannotOpen) {
  ProcessResult missing = Run({"-FA", "-P", "/dev/ttyUSB9", "+79261234567", "test"});
  EXPECT_FALSE(missing.timedOut);
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("Error reopening Port (no device "), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("is the modem plugged in?"), std::string::npos) << missing.err;
  // No time limit line may appear: the run has to end because of the failed open, not because a
  // watchdog stopped it.
  EXPECT_EQ(missing.err.find("time limit"), std::string::npos) << missing.err;

  // The missing-device half has already been checked at this point, so an ordinary user still gets
  // that coverage even though the test is reported as skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run telmira as another user";
  ModemsimProcess modem(sandbox_.root() / "modem", {});
  ASSERT_EQ(chmod(modem.device().c_str(), 0600), 0);
  OpenTheSandboxToEveryone();
  ProcessResult forbidden =
      testing::RunProcess("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", program().string(),
                           "-Q", "-FA", "-P", modem.device(), "+79261234567", "test"},
                          Options());
  EXPECT_FALSE(forbidden.timedOut);
  EXPECT_EQ(forbidden.exitCode, 0);
  EXPECT_NE(forbidden.err.find("Permission denied); you may not open it"), std::string::npos)
      << forbidden.err;
  EXPECT_EQ(forbidden.err.find("time limit"), std::string::npos) << forbidden.err;
  EXPECT_TRUE(modem.Commands().empty());
}

// One row of the table: name becomes the end of the test's name, so it must be unique and made of
// letters, digits or underscores; faults are modemsim's arguments; told is the complete standard
// error.
struct Refusal {
  const char* name;
  std::vector<std::string> faults;
  std::string told;
};

// Joins the sandbox fixture with gtest's parameter interface, so the test body can use both Run
// and GetParam.
class TelmiraRefusal : public TelmiraLinux, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TelmiraRefusal, IsToldWithItsMeaning) {
  ModemsimProcess modem(sandbox_.root(), GetParam().faults);
  ProcessResult r = Run({"-P", modem.device(), "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 0);
  // Standard output gives only the general failure; the modem's own answer and its meaning go to
  // standard error.
  EXPECT_EQ(r.out, "Sent message is Error!\n");  // the box, as before
  EXPECT_EQ(r.err, GetParam().told);
  EXPECT_TRUE(modem.Outbox().empty());
  EXPECT_EQ(Log(), "");  // nothing is logged without -L, as before
}

// The refusals come at three stages: on the PDU itself, on the second command, and on AT+CMGS
// before a PDU is sent. A bare ERROR carries no number, so its line ends without a meaning in
// brackets.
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
  ModemsimProcess modem(sandbox_.root(), {"--silent-from", "6"});
  // The 5 s limit has to fall after the first SMS is complete and while the second waits for an
  // answer that never comes. A limit below about 2.5 s would change the count to 0 of 3.
  ProcessResult r = Run({"-Q", "-W", "5", "-P", modem.device(),
                         "+79261234567,+79262909090,+79263333333", "planned outage"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "telmira: time limit of 5 s reached: 1 of 3 messages accepted; not reached: "
            "+79262909090, +79263333333\n");
  // The modem's own record confirms the "1 of 3" that telmira reports.
  EXPECT_EQ(modem.Outbox().size(), 1u);
}

TEST_F(TelmiraLinux, ProgressLinesOnlyOnATerminal) {
  ModemsimProcess modem(sandbox_.root(), {});
  ProcessResult r;
  // 200 letters go as two concatenated parts.
  std::string seen =
      RunWithStderrOnATerminal({"-P", modem.device(), "+79261234567", std::string(200, 'a')}, r);
  EXPECT_EQ(r.exitCode, kSent) << r.out;
  // A line is per recipient, not per SMS: two parts to one number still count as [1/1].
  EXPECT_EQ(seen, "[1/1] +79261234567: sent, 2 parts\n");
  EXPECT_EQ(r.out, "Sent Message is successfully!\n");
  // -Q: nothing, not even on a terminal; without -Q a line per recipient.
  seen = RunWithStderrOnATerminal({"-Q", "-E", "out.txt", "+79261234567,+79262909090", "hi"}, r);
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_EQ(seen, "");
  seen = RunWithStderrOnATerminal({"-E", "out.txt", "+79261234567,+79262909090", "hi"}, r);
  // Without -Q the same two recipients give one numbered line each, in the order of the list, and
  // a single part is written "1 part".
  EXPECT_EQ(seen, "[1/2] +79261234567: sent, 1 part\n[2/2] +79262909090: sent, 1 part\n");
}

}  // namespace
}  // namespace telmira
