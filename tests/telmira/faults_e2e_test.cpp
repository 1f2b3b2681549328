// telmira as a process against faults: each case sets up what went wrong (a file, a pipe, a held
// lock, a hanging plug-in, a second run on the port) in a folder of its own and checks the sound
// outcome: the right recipients or none, an exit code that tells the truth, and an end within a
// few seconds at the latest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::ModemsimProcess;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::WriteFile;

constexpr int kSent = 200;
const std::string kCtrlZ(1, '\x1A');

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until process `pid` has `file` open (its descriptors in /proc); false after `deadline`.
bool WaitUntilOpen(int pid, const fs::path& file, std::chrono::milliseconds deadline) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(fds, error)) {
      std::error_code unreadable;
      if (fs::read_symlink(fd.path(), unreadable) == file) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A descriptor the test holds for the length of a case.
struct HeldFd {
  explicit HeldFd(int fd) : fd(fd) {}
  ~HeldFd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

class TelmiraFaults : public ::testing::Test {
 protected:
  const fs::path& root() const { return sandbox_.root(); }
  fs::path bin() const { return sandbox_.programDir(); }
  fs::path work() const { return sandbox_.workDir(); }
  fs::path program() const { return sandbox_.program(); }
  std::string Work(const std::string& name) const { return (work() / name).string(); }
  std::string Log() const { return ReadFile(bin() / "telmira.log"); }
  std::string Emulated() const { return ReadFile(work() / "out.txt"); }

  ProcessOptions Options() const {
    ProcessOptions options = sandbox_.Options();
    options.timeout = 20s;  // far beyond every case: a hang shows as timedOut
    return options;
  }
  ProcessResult Run(const std::vector<std::string>& args) {
    return testing::RunProcess(program(), args, Options());
  }
  // Runs and measures.
  ProcessResult TimedRun(const std::vector<std::string>& args, std::chrono::milliseconds& took) {
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = Run(args);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
    return r;
  }
  void MakeFifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

  testing::TelmiraSandbox sandbox_{testing::Build::kNative};
};

// ---- Recipients: never a number the user did not write -----------------------------------------

TEST_F(TelmiraFaults, AbsolutePathOfANumbersFileIsTheRecipientsArgument) {
  WriteFile(work() / "phones.txt", "+79261234567\n");
  ProcessResult r = Run({"-E", "out.txt", Work("phones.txt"), "112", "please", "call"});
  EXPECT_EQ(r.exitCode, kSent) << r.out;
  // One SMS, to the number of the file ("9762214365F7"), none to 112 ("11F2").
  EXPECT_EQ(Count(Emulated(), "AT+CMGS="), 1);
  EXPECT_TRUE(Has(Emulated(), "0B919762214365F7")) << Emulated();
  EXPECT_FALSE(Has(Emulated(), "0391"));
  // The options still work with "/".
  ProcessResult slash = Run({"/E", "out2.txt", "/Q", "+79261234567", "hi"});
  EXPECT_EQ(slash.exitCode, kSent);
  EXPECT_EQ(slash.out, "");
  EXPECT_TRUE(fs::exists(work() / "out2.txt"));
}

TEST_F(TelmiraFaults, NumbersFileLinesNeverJoinNorSplitANumber) {
  struct Row {
    const char* name;
    std::string content;
    int exitCode;
    int submissions;
    std::string out;
  };
  const Row rows[] = {
      {"quoted lines", "\"12345\"\n\"67890\"\n", kSent, 2, "Sent Message is successfully!\n"},
      {"blank-separated numbers", "79261234567 79262909090\n", kSent, 2,
       "Sent Message is successfully!\n"},
      {"one number with blanks", "+79261234567\n+7 926 123 45 67\n", 0, 0,
       "Invalid Phone Number: +7 926 123 45 67\n"},
  };
  for (const Row& row : rows) {
    fs::remove(work() / "out.txt");
    WriteFile(work() / "phones.txt", row.content);
    ProcessResult r = Run({"-E", "out.txt", "phones.txt", "hi"});
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(Count(ReadFile(work() / "out.txt"), "AT+CMGS="), row.submissions) << row.name;
  }
  // The recipients argument follows the file's rule: one number written with blanks is refused as
  // a whole, and nothing is sent.
  fs::remove(work() / "out.txt");
  ProcessResult blanks = Run({"-E", "out.txt", "+7 926 123 45 67", "test"});
  EXPECT_EQ(blanks.exitCode, 0);
  EXPECT_EQ(blanks.out, "Invalid Phone Number: +7 926 123 45 67\n");
  EXPECT_FALSE(fs::exists(work() / "out.txt"));
  // The quoted lines gave 12345 and 67890, never 1234567890.
  WriteFile(work() / "phones.txt", "\"12345\"\n\"67890\"\n");
  fs::remove(work() / "out.txt");
  Run({"-E", "out.txt", "-D", "-LF", Work("t.log"), "phones.txt", "hi"});
  EXPECT_TRUE(Has(ReadFile(work() / "t.log"), "\tPhone: 12345,67890\n"))
      << ReadFile(work() / "t.log");
}

TEST_F(TelmiraFaults, RelativePortPathIsUsedAsItStands) {
  ModemsimProcess modem(root(), {});
  std::string relative = fs::path(modem.device()).lexically_relative(work()).string();
  ASSERT_EQ(relative.rfind("../", 0), 0u) << relative;
  std::chrono::milliseconds took{};
  ProcessResult r = TimedRun({"-W", "5", "-Q", "-P", relative, "+79261234567", "hi"}, took);
  EXPECT_EQ(r.exitCode, kSent) << r.out << r.err;
  EXPECT_EQ(modem.Outbox().size(), 1u);
}

TEST_F(TelmiraFaults, RunsOnOnePortAtOnceTakeTurns) {
  ModemsimProcess modem(root(), {});
  std::vector<std::unique_ptr<BackgroundProcess>> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(std::make_unique<BackgroundProcess>(
        program(),
        // The time limit leaves room for a loaded machine: the second run waits for the first.
        std::vector<std::string>{"-W", "40", "-Q", "-P", modem.device(),
                                 "+7926123456" + std::to_string(i), "hello"},
        Options()));
  }
  for (auto& run : runs) EXPECT_EQ(run->Wait(50s).exitCode, kSent);
  // Each run's dialogue is whole: ATZ, ATE0, AT+CMGF=0, AT+CMGS, PDU, then the other run's.
  std::vector<std::string> commands = modem.Commands();
  ASSERT_EQ(commands.size(), 10u);
  for (std::size_t i = 0; i < commands.size(); i += 5) {
    EXPECT_EQ(commands[i], "ATZ") << i;
    EXPECT_EQ(commands[i + 3].rfind("AT+CMGS=", 0), 0u) << i;
  }
  EXPECT_EQ(modem.Outbox().size(), 2u);
}

// The port is locked on the device, so nothing planted in the lock folder can let runs mix their
// dialogues; a UUCP lock file of another living program keeps every run out.
TEST_F(TelmiraFaults, APortIsOneRunsWhateverTheLockFolderHolds) {
  if (access("/var/lock", W_OK) != 0) GTEST_SKIP() << "/var/lock cannot be written";
  ModemsimProcess modem(root(), {});
  std::string name = modem.device().substr(5);
  std::erase(name, '/');
  const std::filesystem::path lockFile = "/var/lock/LCK.." + name;
  // The pseudo-terminal is this test's: whatever is at its lock name was left by an earlier run.
  std::filesystem::remove_all(lockFile);
  struct RemoveAtEnd {
    std::filesystem::path path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeAtEnd{lockFile};
  std::filesystem::create_directory(lockFile);  // what any local user can plant there
  std::vector<std::unique_ptr<BackgroundProcess>> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(std::make_unique<BackgroundProcess>(
        program(),
        std::vector<std::string>{"-W", "60", "-Q", "-P", modem.device(),
                                 "+7926123456" + std::to_string(i), "hello"},
        Options()));
  }
  for (auto& run : runs) EXPECT_EQ(run->Wait(70s).exitCode, kSent);
  EXPECT_EQ(modem.Outbox().size(), 3u);
  std::vector<std::string> commands = modem.Commands();
  ASSERT_EQ(commands.size(), 15u);
  for (std::size_t i = 0; i < commands.size(); i += 5) EXPECT_EQ(commands[i], "ATZ") << i;

  // Another program (this test) holds the port by its lock file: no run sends a byte to it.
  std::filesystem::remove(lockFile);
  WriteFile(lockFile, std::to_string(getpid()) + "\n");
  ProcessResult r = Run({"-FA", "-W", "2", "-P", modem.device(), "+79261234567", "hi"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("in use by another program (process " + std::to_string(getpid())),
            std::string::npos)
      << r.err;
  EXPECT_EQ(modem.Commands().size(), 15u);
}

// Fast answers whose counter cannot be kept (the counters file a FIFO, which is never opened for
// writing): the long messages still go, the FIFO stays as it was, and standard error says once
// that the counter is not kept.
TEST_F(TelmiraFaults, FastRunWithoutACounterStillSendsLongMessagesAndSaysSoOnce) {
  MakeFifo(root() / "config/telmira/counters");
  ModemsimProcess modem(root(), {});
  ProcessResult r =
      Run({"-FA", "-Q", "-P", modem.device(), "+79261234567,+79262909090", std::string(400, 'x')});
  EXPECT_EQ(r.exitCode, kSent) << r.err;
  EXPECT_EQ(modem.Outbox().size(), 6u);
  const std::string note = "counter cannot be kept";
  const std::size_t first = r.err.find(note);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(note, first + 1), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((root() / "config/telmira/counters").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---- 200 only when the SMS was taken -----------------------------------------------------------

TEST_F(TelmiraFaults, EmulationFileThatCannotBeWrittenIsNoSuccess) {
  for (std::string file : {std::string("/dev/full"), Work("missing/out.txt")}) {
    ProcessResult r = Run({"-E", file, "+79261234567", "hi"});
    EXPECT_EQ(r.exitCode, 0) << file;
    EXPECT_TRUE(Has(r.out, "Error")) << r.out;
    EXPECT_TRUE(Has(r.out, "The emulation file could not be written")) << r.out;
    EXPECT_FALSE(Has(r.out, "Sent Message is successfully!")) << r.out;
  }
}

TEST_F(TelmiraFaults, TimeLimitAfterEverythingWasAcceptedExits200) {
  std::chrono::milliseconds took{};
  ProcessResult r = TimedRun({"-A", "10", "-W", "1", "-E", "out.txt", "+79261234567", "hi"}, took);
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(Count(Emulated(), "AT+CMGS="), 1);
  // With the second recipient still waiting, the limit's code stays 0.
  r = Run({"-A", "10", "-W", "1", "-E", "out.txt", "+79261234567,+79262909090", "hi"});
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TelmiraFaults, HugeTimeLimitIsCutAndNeverWraps) {
  ASSERT_EQ(Run({"-W", "4294968", "-Q", "-E", "out.txt", "+79261234567", "hi"}).exitCode, kSent);
  EXPECT_TRUE(Has(ReadFile(root() / "config/telmira/settings"), "WAIT = 4294967"));
  // A later run is not ended after 704 ms.
  std::chrono::milliseconds took{};
  ProcessResult r = TimedRun({"-A", "1", "-Q", "-E", "out.txt", "+79261234567", "hi"}, took);
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_GE(took, 1000ms);
}

// ---- Every run ends at its limit or on a signal ------------------------------------------------

TEST_F(TelmiraFaults, PipesWithoutTheOtherEndNeverBlock) {
  struct Row {
    const char* name;
    const char* fifo;
    std::vector<std::string> args;
    int exitCode;
    std::string outPart;
  };
  const Row rows[] = {
      {"emulation file",
       "e.fifo",
       {"-E", "e.fifo", "+79261234567", "hi"},
       0,
       "TELMIRA(202) Error open file"},
      {"log file",
       "l.fifo",
       {"-LF", "l.fifo", "-L", "-Q", "-E", "o.txt", "+79261234567", "hi"},
       kSent,
       "TELMIRA(117) Error open file"},
      {"message file", "m.fifo", {"-E", "o.txt", "+79261234567", "=", "m.fifo"}, 0, ""},
      {"numbers file",
       "n.fifo",
       {"-E", "o.txt", "n.fifo", "hi"},
       0,
       "Invalid Phone Number: n.fifo"},
      {"plug-in", "p.plg", {"-Q", "-E", "o.txt", "+79261234567", "hi"}, kSent, ""},
  };
  for (const Row& row : rows) {
    MakeFifo(work() / row.fifo);
    std::vector<std::string> args = {"-W", "30"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::chrono::milliseconds took{};
    ProcessResult r = TimedRun(args, took);
    EXPECT_FALSE(r.timedOut) << row.name;
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name << ": " << r.out;
    // With -Q a log that cannot be written is told on standard error.
    EXPECT_TRUE(Has(r.out + r.err, row.outPart)) << row.name << ": " << r.out << r.err;
    EXPECT_LT(took, 3s) << row.name;
    fs::remove(work() / row.fifo);
  }
  // The INI file beside the program as a pipe: read as empty, never replaced.
  fs::remove(bin() / "telmira.INI");
  MakeFifo(bin() / "telmira.INI");
  ProcessResult r = Run({"-W", "30", "-Q", "-E", "o.txt", "+79261234567", "hi"});
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_TRUE(fs::is_fifo(bin() / "telmira.INI"));
}

TEST_F(TelmiraFaults, TimeLimitEndsARunBlockedInAFile) {
  // A message pipe that has a writer who never writes: the read blocks where no timer can fire.
  MakeFifo(work() / "m.fifo");
  HeldFd writer(open((work() / "m.fifo").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(writer.fd, 0);
  std::chrono::milliseconds took{};
  ProcessResult r = TimedRun({"-W", "1", "-E", "o.txt", "+79261234567", "=", "m.fifo"}, took);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 4s);
}

// The message pipe of the run that gets `signal` ("m15.fifo"). Appended piece by piece: GCC 12
// takes `"m" + std::to_string(signal)` for an overlapping copy in an optimised build.
std::string PipeOf(int signal) {
  std::string name = "m";
  name += std::to_string(signal);
  name += ".fifo";
  return name;
}

TEST_F(TelmiraFaults, SignalsEndARunBlockedInAFile) {
  // Both signals at once, each to a run blocked in its own message pipe.
  std::vector<std::unique_ptr<HeldFd>> writers;
  std::vector<std::unique_ptr<BackgroundProcess>> runs;
  const int signals[] = {SIGTERM, SIGINT};
  for (int signal : signals) {
    const std::string fifo = PipeOf(signal);
    MakeFifo(work() / fifo);
    writers.push_back(std::make_unique<HeldFd>(open((work() / fifo).c_str(), O_RDWR | O_CLOEXEC)));
    runs.push_back(std::make_unique<BackgroundProcess>(
        program(), std::vector<std::string>{"-W", "60", "-E", "o.txt", "+79261234567", "=", fifo},
        Options()));
  }
  // A run reading its message pipe has long taken the signals (the event loop does that first).
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const fs::path fifo = work() / PipeOf(signals[i]);
    ASSERT_TRUE(WaitUntilOpen(runs[i]->pid(), fifo, 20s)) << fifo;
  }
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i]->Signal(signals[i]);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->Wait(10s).exitCode, 128 + signals[i]);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A plug-in whose PlgInit never returns, in the folder the run starts in.
class HangingPlugIn : public TelmiraFaults {
 protected:
  HangingPlugIn() {
    fs::copy_file(fs::path(TELMIRA_LIB_DIR) / "plugin-fixtures/fixture_hang.plg",
                  work() / "hang.plg");
  }
};

TEST_F(HangingPlugIn, RunEndsAtTheRememberedLimit) {
  // The remembered limit counts from the start already, before the data module exists.
  WriteFile(root() / "config/telmira/settings", "WAIT = 1\n");
  std::chrono::milliseconds took{};
  ProcessResult r = TimedRun({"-Q", "-E", "o.txt", "+79261234567", "hi"}, took);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 4s);
}

TEST_F(HangingPlugIn, RunEndsOnASignal) {
  BackgroundProcess run(program(), {"-W", "60", "-E", "o.txt", "+79261234567", "hi"}, Options());
  ASSERT_TRUE(Has(run.WaitForOutput("PlgInit hang\n", 20s), "PlgInit hang\n"));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(10s).exitCode, 128 + SIGTERM);
}

TEST_F(TelmiraFaults, HeldSettingsLockIsWaitedForWithABound) {
  // Another process holds the settings lock and never lets go.
  HeldFd lock(
      open((root() / "config/telmira/settings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(lock.fd, 0);
  ASSERT_EQ(flock(lock.fd, LOCK_EX), 0);
  std::chrono::milliseconds took{};
  ProcessResult r = TimedRun({"-W", "20", "-E", "o.txt", "+79261234567", "hi"}, took);
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(fs::exists(root() / "config/telmira/settings"));  // the change was given up
}

// ---- Bounded reads ----------------------------------------------------------------------------

TEST_F(TelmiraFaults, HugeInputsAndFoldersAreRefusedWithTheirOwnMessage) {
  fs::create_directories(work() / "dir");
  WriteFile(work() / "big.bin", std::string(2 * 1024 * 1024, 'x'));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {"endless device",
       {"+79261234567", "=", "/dev/zero"},
       "File is too large: /dev/zero (larger than 1048576 bytes)\n"},
      {"large binary file",
       {"-BD", "+79261234567", "=", "big.bin"},
       "File is too large: big.bin (larger than 1048576 bytes)\n"},
      {"folder as message", {"+79261234567", "=", "dir"}, "File is a folder: dir \n"},
      {"folder as numbers", {"dir", "hi"}, "File is a folder: dir\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-E", "o.txt"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << row.name;
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_FALSE(fs::exists(work() / "O.TXT")) << row.name;
  }
}

// ---- Plug-in search ----------------------------------------------------------------------------

TEST_F(TelmiraFaults, PlugInsOutsideTrustedFoldersAreNotLoaded) {
  const fs::path fixture = fs::path(TELMIRA_LIB_DIR) / "plugin-fixtures/fixture_x.plg";
  // A link in the start folder into a folder anybody may write.
  fs::create_directories(root() / "open");
  fs::permissions(root() / "open", fs::perms::all);
  fs::copy_file(fixture, root() / "open/x.plg");
  fs::create_symlink(root() / "open/x.plg", work() / "link.plg");
  // Folder links to an ancestor and to the root, with a plug-in in the ancestor.
  fs::copy_file(fixture, root() / "above.plg");
  fs::create_directories(work() / "sub");
  fs::create_directory_symlink("../..", work() / "sub/up");
  fs::create_directory_symlink("/", work() / "rootlink");
  ProcessResult r = Run({"-Q", "-E", "o.txt", "+79261234567", "hi"});
  EXPECT_EQ(r.exitCode, kSent);
  std::string log = Log();
  EXPECT_FALSE(Has(log, "PlgInit x")) << log;
  EXPECT_TRUE(Has(log, "Unsafe PlugIn file, not loaded: " + Work("link.plg") + " (the folder " +
                           (root() / "open").string() + " is writable by others)"))
      << log;
  EXPECT_FALSE(Has(log, "above.plg")) << log;
}

TEST_F(TelmiraFaults, TheTimeLimitGivenHoldsForItsRunWhenItCannotBeRemembered) {
  // The settings file cannot be written (a folder stands at its name, which stops root too).
  fs::create_directories(root() / "config/telmira/settings");
  ProcessResult r = Run({"-Q", "-W", "2", "-P", Work("no-such-device"), "+79261234567", "test"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(Has(r.err, "telmira: time limit of 2 s reached")) << r.err;
}

TEST_F(TelmiraFaults, ALogThatCannotBeWrittenIsToldOncePerRun) {
  // A folder at the log's name: every line fails to open it, for root too. A plug-in file that
  // others may write adds the host's own log lines.
  fs::create_directories(bin() / "telmira.log");
  WriteFile(work() / "stray.plg", "");
  fs::permissions(work() / "stray.plg", fs::perms::others_write, fs::perm_options::add);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool onStandardError;
  };
  const Row rows[] = {
      {"port that does not open",
       {"-D", "-W", "2", "-P", Work("no-such-device"), "+79261234567", "test"},
       0,
       false},
      {"quiet successful send",
       {"-Q", "-D", "-L", "-E", "o.txt", "+79261234567", "test"},
       kSent,
       true},
  };
  for (const Row& row : rows) {
    ProcessResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
    // One line, wherever it goes: the program's own or the plug-in host's, whichever came first.
    auto lines = [](const std::string& text) {
      return Count(text, "Error open file") + Count(text, "Open Error Log-file");
    };
    EXPECT_EQ(lines(r.out) + lines(r.err), 1) << row.name << ":\n" << r.out << r.err;
    EXPECT_EQ(lines(row.onStandardError ? r.err : r.out), 1) << row.name;
  }
}

// ---- Smaller -----------------------------------------------------------------------------------

TEST_F(TelmiraFaults, LongLogPathIsUsedByItsRun) {
  fs::path deep = work() / std::string(60, 'd');
  fs::create_directories(deep);
  std::string longPath = (deep / "sms.log").string();
  ASSERT_GT(longPath.size(), 80u);
  ProcessResult r = Run({"-LF", longPath, "-L", "-Q", "-E", "o.txt", "+79261234567", "hi"});
  EXPECT_EQ(r.exitCode, kSent);
  EXPECT_TRUE(Has(ReadFile(longPath), "\tSent Message is successfully! (+79261234567)\n"));
  EXPECT_FALSE(fs::exists(bin() / "telmira.log"));
  // Only remembering it is skipped.
  EXPECT_FALSE(Has(ReadFile(root() / "config/telmira/settings"), "sms.log"));
}

TEST_F(TelmiraFaults, IniFileKeepsItsEncoding) {
  // Windows-1251 "Привет" in a value; the run writes SETTINGS/LOGFILE (the store exists).
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  WriteFile(bin() / "telmira.INI",
            "[INIT-MODEM]\r\n1=ATZ\r\n[NOTES]\r\ngreeting=" + cp1251 + "\r\n");
  ASSERT_EQ(Run({"-S", "9600", "-Q", "-E", "o.txt", "+79261234567", "hi"}).exitCode, kSent);
  std::string ini = ReadFile(bin() / "telmira.INI");
  EXPECT_TRUE(Has(ini, "greeting=" + cp1251)) << ini;
  EXPECT_TRUE(Has(ini, "LOGFILE=")) << ini;
  // A UTF-8 file stays UTF-8.
  WriteFile(bin() / "telmira.INI", "[NOTES]\ngreeting=Привет\n");
  ASSERT_EQ(Run({"-Q", "-E", "o.txt", "+79261234567", "hi"}).exitCode, kSent);
  EXPECT_TRUE(Has(ReadFile(bin() / "telmira.INI"), "greeting=Привет"));
}

}  // namespace
}  // namespace telmira
