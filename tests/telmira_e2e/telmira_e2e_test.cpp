// TELMIRA run as a process: each test has its own program folder (a copy of the binary, so the INI
// file and the log beside it are the test's), its own HOME and XDG_CONFIG_HOME and its own working
// folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "text/charset.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kCtrlZ(1, '\x1A');
const std::string kHelloDialogue =
    "ATZ\rATE0\rAT+CMGF=0\rAT+CMGS=19\r0011000B919762214365F70000A705E8329BFD06" + kCtrlZ;

class TelmiraProcess : public ::testing::Test {
 protected:
  TelmiraProcess() {
    fs::create_directories(programDir());
    fs::create_directories(workDir());
    fs::copy_file(testing::BuiltProgram("telmira"), program());
  }
  fs::path programDir() const { return root_ / "bin"; }
  fs::path workDir() const { return root_ / "work"; }
  fs::path program() const { return programDir() / "telmira"; }
  fs::path settingsFile() const { return root_ / "config/telmira/settings"; }

  ProcessResult Run(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.workingDir = workDir();
    options.env = {{"HOME", (root_ / "home").string()},
                   {"XDG_CONFIG_HOME", (root_ / "config").string()},
                   {"LANG", "C.UTF-8"},
                   {"LC_ALL", "C.UTF-8"}};
    return testing::RunProcess(program(), args, options);
  }
  std::string Work(const std::string& name) const { return (workDir() / name).string(); }
  std::string Emulated() const { return ReadFile(workDir() / "OUT.TXT"); }
  std::string Log() const { return ReadFile(programDir() / "telmira.log"); }

  TempDir root_;
};

TEST_F(TelmiraProcess, UsageTextAndExitZero) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-Q"},
                    std::vector<std::string>{"+79261234567"}}) {
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        r.out.rfind(
            "ОТПРАВКА SMS СОБЩЕНИЙ ИЗ КОМАНДНОЙ СТРОКИ ЧЕРЕЗ МОДЕМ МОБИЛЬНОГО ТЕЛЕФОНА\n\nВызов:\n",
            0),
        0u);
    EXPECT_NE(
        r.out.find("\n TELMIRA -P COM3 -Q -LF \"C:\\Log.txt\" -L -M Serv1 \"C:\\Phones.txt\" = "
                   "\"C:\\Message.txt\"\n"),
        std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(TelmiraProcess, WorkedRunInEmulation) {
  ProcessResult r = Run({"-P", "COM1", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 200);
  EXPECT_EQ(r.out, "Sent Message is successfully!\n");
  EXPECT_EQ(Emulated(), kHelloDialogue);
  EXPECT_FALSE(fs::exists(workDir() / "out.txt"));
  std::string settings = ReadFile(settingsFile());
  EXPECT_NE(settings.find("COMPORT = \"COM1\""), std::string::npos);
  // The INI file beside the program: the default initialisation and the mirrored log path.
  std::string ini = ReadFile(programDir() / "telmira.INI");
  EXPECT_NE(ini.find("[INIT-MODEM]\n1=ATZ\n2=ATE0\n"), std::string::npos);
  EXPECT_NE(ini.find("[SETTINGS]\nLOGFILE=" + program().string() + ".log\n"), std::string::npos);
}

TEST_F(TelmiraProcess, EmulationPathResolvedIgnoringCase) {
  fs::create_directories(workDir() / "sub");
  WriteFile(workDir() / "sub/out.txt", "old:");
  ProcessResult r = Run({"-E", Work("sub/out.txt"), "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 200);
  // The upper-cased path finds the existing file, which is appended to.
  EXPECT_EQ(ReadFile(workDir() / "sub/out.txt"), "old:" + kHelloDialogue);
}

TEST_F(TelmiraProcess, RememberedSettingsAcrossRuns) {
  fs::path logPath = root_ / "my.log";
  ASSERT_EQ(Run({"-S", "9600", "-W", "300", "-LF", logPath.string(), "-E", "out.txt", "-D",
                 "+79261234567", "hello"})
                .exitCode,
            200);
  ProcessResult second = Run({"-D", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_EQ(second.exitCode, 200);
  std::string log = ReadFile(logPath);
  EXPECT_NE(log.find("\tWait Time: 300\n"), std::string::npos);
  EXPECT_NE(log.find("\tTELMIRA v. 1.0.7.19\n"), std::string::npos);
  std::string settings = ReadFile(settingsFile());
  EXPECT_NE(settings.find("SPEED = 9600"), std::string::npos);
  EXPECT_NE(settings.find("WAIT = 300"), std::string::npos);
  EXPECT_FALSE(fs::exists(programDir() / "telmira.log"));
  // "-S 9600x" stores and uses 115200.
  Run({"-S", "9600x", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_NE(ReadFile(settingsFile()).find("SPEED = 115200"), std::string::npos);
}

TEST_F(TelmiraProcess, RecipientsListsAndFiles) {
  WriteFile(workDir() / "phones.txt", "+79261234567\r\n+79262909090\r\n");
  EXPECT_EQ(Run({"-E", "out.txt", "phones.txt", "hi"}).exitCode, 200);
  std::string out = Emulated();
  EXPECT_NE(out.find("0B919762214365F7"), std::string::npos);
  EXPECT_NE(out.find("0B919762929090F0"), std::string::npos);

  ProcessResult bad = Run({"-E", "out.txt", "1.txt", "hi"});
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_EQ(bad.out, "Invalid Phone Number: 1.txt\n");

  ProcessResult missing = Run({"-E", "out.txt", "+79261234567", "=", "nothing.txt"});
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(missing.out, "File does Not exist: nothing.txt \n");
  EXPECT_NE(Log().find("\tFile does Not exist: nothing.txt \n"), std::string::npos);
}

TEST_F(TelmiraProcess, CyrillicArgumentGoesAsUcs2AndTranslit) {
  ASSERT_EQ(Run({"-E", "out.txt", "+79261234567", "Привет!"}).exitCode, 200);
  EXPECT_NE(Emulated().find("0008A70E041F044004380432043504420021" + kCtrlZ), std::string::npos);
  fs::remove(workDir() / "OUT.TXT");
  ASSERT_EQ(Run({"-T", "-E", "out.txt", "+79261234567", "Щука"}).exitCode, 200);
  // "Sjuka" as 7-bit text.
  EXPECT_NE(Emulated().find("0000A70553757D1D06" + kCtrlZ), std::string::npos) << Emulated();
}

TEST_F(TelmiraProcess, SplitIntoPieces) {
  std::string text = std::string(150, 'x') + " " + std::string(19, 'y');
  ASSERT_EQ(Run({"-N", "-E", "out.txt", "+79261234567", text}).exitCode, 200);
  std::string out = Emulated();
  int pieces = 0;
  for (auto at = out.find("AT+CMGS="); at != std::string::npos; at = out.find("AT+CMGS=", at + 1))
    ++pieces;
  EXPECT_EQ(pieces, 2);
  // The second piece: 22 characters ("1> " and the 19 letters y).
  EXPECT_NE(out.find("0000A716"), std::string::npos);
}

TEST_F(TelmiraProcess, DataOptionsReachThePdu) {
  struct Row {
    std::vector<std::string> options;
    std::string pduTail;  // first octet ... up to the user data
  };
  WriteFile(workDir() / "pic.bin", std::string("\x01\xAB\x00", 3));
  const Row rows[] = {
      {{"-PD", "+79261234567", "0102030"}, "11000B919762214365F700F5A703010203"},
      {{"-BD", "+79261234567", "=", "pic.bin"}, "11000B919762214365F700F5A70301AB00"},
      {{"-HD", "0003", "+79261234567", "hi"}, "51000B919762214365F700F5A7050200036869"},
      {{"-F", "+79261234567", "hi"}, "11000B919762214365F70010A702E834"},
      {{"-IH", "-PD", "+79261234567", "0200030102"}, "51000B919762214365F700F5A705"},
  };
  for (const auto& row : rows) {
    fs::remove(workDir() / "OUT.TXT");
    std::vector<std::string> args{"-E", "out.txt"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 200) << row.pduTail;
    EXPECT_NE(Emulated().find(row.pduTail), std::string::npos)
        << row.pduTail << " in " << Emulated();
  }
}

TEST_F(TelmiraProcess, LogLinesWithAndWithoutMark) {
  ASSERT_EQ(Run({"-L", "-E", "out.txt", "+79261234567", "hi"}).exitCode, 200);
  ASSERT_EQ(Run({"-L", "-M", "Serv1", "-E", "out.txt", "+79261234567", "hi"}).exitCode, 200);
  std::string log = Log();
  auto first = log.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string line1 = log.substr(0, first);
  std::string line2 = log.substr(first + 1, log.find('\n', first + 1) - first - 1);
  // "dd.mm.yy hh:mm:ss"
  ASSERT_EQ(line1.size(), 17 + 1 + 29u);
  EXPECT_EQ(line1[2], '.');
  EXPECT_EQ(line1[11], ':');
  EXPECT_EQ(line1.substr(17), "\tSent Message is successfully!");
  EXPECT_EQ(line2.substr(17), "\tServ1\tSent Message is successfully!");
}

TEST_F(TelmiraProcess, OutputToAPipeWithoutReaderKeepsTheExitCode) {
  // Standard output is a pipe whose reading end is already closed ("telmira ... | head -0"):
  // the boxes cannot be shown, and the run still goes on to its own exit code.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, workDir().c_str());
  std::string path = program().string();
  std::vector<std::string> words{path, "-DD", "-E", "out.txt", "+79261234567", "hello"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + (root_ / "home").string();
  std::string config = "XDG_CONFIG_HOME=" + (root_ / "config").string();
  char* envp[] = {home.data(), config.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 200);
  EXPECT_EQ(Emulated(), kHelloDialogue);
}

TEST_F(TelmiraProcess, SigtermDuringThePauseEnds143) {
  ProcessOptions options;
  options.workingDir = workDir();
  options.env = {{"HOME", (root_ / "home").string()},
                 {"XDG_CONFIG_HOME", (root_ / "config").string()}};
  testing::BackgroundProcess run(
      program(), {"-A", "60", "-E", "out.txt", "+79261234567,+79262909090", "hi"}, options);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Signalled once the first SMS is complete (it ends with Ctrl-Z), i.e. during the pause.
  auto firstSent = [this] {
    return fs::exists(workDir() / "OUT.TXT") && Emulated().find('\x1A') != std::string::npos;
  };
  while (!firstSent() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.Signal(SIGTERM);
  ProcessResult r = run.Wait(std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 143);
  // The first recipient got "hi"; the second is not sent to.
  EXPECT_EQ(Emulated(),
            "ATZ\rATE0\rAT+CMGF=0\rAT+CMGS=16\r0011000B919762214365F70000A702E834" + kCtrlZ);
}

}  // namespace
}  // namespace telmira
