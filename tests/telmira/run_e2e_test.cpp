// TELMIRA run as a process in its sandbox (a program folder with a copy of the binary, so the INI
// file and the log beside it are the test's; its own remembered settings; its own working
// folder), as the native program and as telmira.exe under Wine: one table of cases for both.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/sandbox.h"
#include "tests/support/wine.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using testing::Build;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TelmiraSandbox;
using testing::WriteFile;

const std::string kCtrlZ(1, '\x1A');
const std::string kHelloDialogue =
    "ATZ\rATE0\rAT+CMGF=0\rAT+CMGS=19\r0011000B919762214365F70000A705E8329BFD06" + kCtrlZ;

// The INI file as lines: the native writer ends them in LF, the private-profile API in CR LF.
std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

class TelmiraRun : public testing::EndToEnd {
 protected:
  std::string Emulated() { return sandbox().Work("OUT.TXT"); }
  ProcessResult Run(const std::vector<std::string>& args) { return sandbox().Run(args); }
};

TEST_P(TelmiraRun, TooFewArgumentsShowTheUsageTextAndExitZero) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-Q"},
                    std::vector<std::string>{"+79261234567"}}) {
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    if (!sandbox().BoxesOnStandardOutput()) continue;
    EXPECT_THAT(r.out,
                ::testing::StartsWith("ОТПРАВКА SMS СОБЩЕНИЙ ИЗ КОМАНДНОЙ СТРОКИ ЧЕРЕЗ МОДЕМ "
                                      "МОБИЛЬНОГО ТЕЛЕФОНА\n\nВызов:\n"));
    EXPECT_THAT(r.out, HasSubstr("\n TELMIRA -P COM3 -Q -LF \"C:\\Log.txt\" -L -M Serv1 "
                                 "\"C:\\Phones.txt\" = \"C:\\Message.txt\"\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\r")));
  }
  EXPECT_TRUE(sandbox().Remembered().empty());
}

TEST_P(TelmiraRun, WorkedRunInEmulation) {
  ProcessResult r = Run({"-P", "COM1", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 200);
  if (sandbox().BoxesOnStandardOutput()) {
    EXPECT_EQ(r.out, "Sent Message is successfully!\n");
  }
  EXPECT_EQ(Emulated(), kHelloDialogue);
  // The upper-cased name was created; no file of the name as typed.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sandbox().workDir()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"OUT.TXT"});
  auto remembered = sandbox().Remembered();
  EXPECT_EQ(remembered["COMPORT"].text, "COM1");
  // The INI file beside the program: the default initialisation and the mirrored log path.
  std::string ini = WithoutCr(sandbox().Ini());
  EXPECT_THAT(ini, HasSubstr("[INIT-MODEM]\n1=ATZ\n2=ATE0\n"));
  EXPECT_THAT(ini,
              HasSubstr("[SETTINGS]\nLOGFILE=" +
                        sandbox().ProgramSidePath(sandbox().programDir() / "telmira.log") + "\n"));
}

TEST_P(TelmiraRun, EmulationPathResolvedIgnoringCase) {
  fs::create_directories(sandbox().workDir() / "sub");
  WriteFile(sandbox().workDir() / "sub/out.txt", "old:");
  ProcessResult r =
      Run({"-E", sandbox().PathArg(sandbox().workDir() / "sub/out.txt"), "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 200);
  // The upper-cased path finds the existing file, which is appended to.
  EXPECT_EQ(sandbox().Work("sub/out.txt"), "old:" + kHelloDialogue);
}

TEST_P(TelmiraRun, RememberedSettingsAcrossRunsWithTheirTypes) {
  fs::path logPath = sandbox().root() / "my.log";
  ASSERT_EQ(Run({"-P", "COM3", "-S", "9600", "-W", "300", "-LF", sandbox().PathArg(logPath), "-E",
                 "out.txt", "-D", "+79261234567", "hello"})
                .exitCode,
            200);
  ProcessResult second = Run({"-D", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_EQ(second.exitCode, 200);
  std::string log = ReadFile(logPath);
  EXPECT_THAT(log, HasSubstr("\tWait Time: 300" + sandbox().LogEnd()));
  EXPECT_THAT(log, HasSubstr("\tTELMIRA v. 1.0.7.19" + sandbox().LogEnd()));
  auto remembered = sandbox().Remembered();
  EXPECT_EQ(remembered["COMPORT"].text, "COM3");
  EXPECT_EQ(remembered["SPEED"].number, 9600u);
  EXPECT_EQ(remembered["WAIT"].number, 300u);
  EXPECT_EQ(remembered["LOGFILE"].text, sandbox().PathArg(logPath));
  if (wine()) {
    // The registry as the program's RegistryBuffer writes it: texts with the whole 81 bytes.
    EXPECT_EQ(remembered["COMPORT"].registryType, "REG_SZ");
    EXPECT_EQ(remembered["COMPORT"].dataSize, 81u);
    EXPECT_EQ(remembered["LOGFILE"].registryType, "REG_SZ");
    EXPECT_EQ(remembered["LOGFILE"].dataSize, 81u);
    EXPECT_EQ(remembered["SPEED"].registryType, "REG_DWORD");
    EXPECT_EQ(remembered["SPEED"].dataSize, 4u);
    EXPECT_EQ(remembered["WAIT"].registryType, "REG_DWORD");
  }
  EXPECT_FALSE(fs::exists(sandbox().programDir() / "telmira.log"));
  // "-S 9600x" stores and uses 115200.
  Run({"-S", "9600x", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_EQ(sandbox().Remembered()["SPEED"].number, 115200u);
}

TEST_P(TelmiraRun, AProgramFolderWithACyrillicNameKeepsItsIniFileAndLog) {
  const fs::path folder = sandbox().root() / "Программа СМС";
  fs::create_directories(folder);
  const fs::path copy = folder / sandbox().program().filename();
  fs::copy_file(sandbox().program(), copy);
  ProcessResult r = sandbox().RunCopy(copy, {"-L", "-E", "out.txt", "+79261234567", "hello"});
  EXPECT_EQ(r.exitCode, 200) << r.out << r.err;
  ASSERT_TRUE(fs::exists(folder / "telmira.INI"));
  ASSERT_TRUE(fs::exists(folder / "telmira.log"));
  EXPECT_THAT(ReadFile(folder / "telmira.log"),
              HasSubstr("\tSent Message is successfully!" + sandbox().LogEnd()));
  EXPECT_THAT(WithoutCr(ReadFile(folder / "telmira.INI")), HasSubstr("[INIT-MODEM]\n1=ATZ\n"));
}

TEST_P(TelmiraRun, RecipientsListsAndFiles) {
  WriteFile(sandbox().workDir() / "phones.txt", "+79261234567\r\n+79262909090\r\n");
  EXPECT_EQ(Run({"-E", "out.txt", "phones.txt", "hi"}).exitCode, 200);
  std::string out = Emulated();
  EXPECT_THAT(out, HasSubstr("0B919762214365F7"));
  EXPECT_THAT(out, HasSubstr("0B919762929090F0"));

  ProcessResult bad = Run({"-E", "out.txt", "1.txt", "hi"});
  EXPECT_EQ(bad.exitCode, 0);
  if (sandbox().BoxesOnStandardOutput()) {
    EXPECT_EQ(bad.out, "Invalid Phone Number: 1.txt\n");
  }

  ProcessResult missing = Run({"-E", "out.txt", "+79261234567", "=", "nothing.txt"});
  EXPECT_EQ(missing.exitCode, 0);
  if (sandbox().BoxesOnStandardOutput()) {
    EXPECT_EQ(missing.out, "File does Not exist: nothing.txt \n");
  }
  EXPECT_THAT(sandbox().Log(),
              HasSubstr("\tFile does Not exist: nothing.txt " + sandbox().LogEnd()));
}

TEST_P(TelmiraRun, CyrillicArgumentGoesAsUcs2AndTranslit) {
  ASSERT_EQ(Run({"-E", "out.txt", "+79261234567", "Привет!"}).exitCode, 200);
  EXPECT_THAT(Emulated(), HasSubstr("0008A70E041F044004380432043504420021" + kCtrlZ));
  fs::remove(sandbox().workDir() / "OUT.TXT");
  ASSERT_EQ(Run({"-T", "-E", "out.txt", "+79261234567", "Щука"}).exitCode, 200);
  // "Sjuka" as 7-bit text.
  EXPECT_THAT(Emulated(), HasSubstr("0000A70553757D1D06" + kCtrlZ));
}

TEST_P(TelmiraRun, QuotedArgumentsAreOneWordAndAnEmptyPairIsDropped) {
  // Windows hands the program one command line, which it splits itself; on POSIX the shell did.
  if (!wine()) GTEST_SKIP() << "the native program gets its arguments split already";
  // "" between the options is no argument at all, so the recipients still follow the options.
  ASSERT_EQ(Run({"-E", "out.txt", "", "+79261234567", "a b"}).exitCode, 200);
  // "a b" as one word: three 7-bit characters.
  EXPECT_THAT(Emulated(), HasSubstr("0000A703619018" + kCtrlZ));
}

TEST_P(TelmiraRun, SplitIntoPieces) {
  std::string text = std::string(150, 'x') + " " + std::string(19, 'y');
  ASSERT_EQ(Run({"-N", "-E", "out.txt", "+79261234567", text}).exitCode, 200);
  std::string out = Emulated();
  int pieces = 0;
  for (auto at = out.find("AT+CMGS="); at != std::string::npos; at = out.find("AT+CMGS=", at + 1))
    ++pieces;
  EXPECT_EQ(pieces, 2);
  // The second piece: 22 characters ("1> " and the 19 letters y).
  EXPECT_THAT(out, HasSubstr("0000A716"));
}

TEST_P(TelmiraRun, DataOptionsReachThePdu) {
  struct Row {
    std::vector<std::string> options;
    std::string pduTail;  // first octet ... up to the user data
  };
  WriteFile(sandbox().workDir() / "pic.bin", std::string("\x01\xAB\x00", 3));
  const Row rows[] = {
      {{"-PD", "+79261234567", "0102030"}, "11000B919762214365F700F5A703010203"},
      {{"-BD", "+79261234567", "=", "pic.bin"}, "11000B919762214365F700F5A70301AB00"},
      {{"-HD", "0003", "+79261234567", "hi"}, "51000B919762214365F700F5A7050200036869"},
      {{"-F", "+79261234567", "hi"}, "11000B919762214365F70010A702E834"},
      {{"-IH", "-PD", "+79261234567", "0200030102"}, "51000B919762214365F700F5A705"},
  };
  for (const auto& row : rows) {
    fs::remove(sandbox().workDir() / "OUT.TXT");
    std::vector<std::string> args{"-E", "out.txt"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 200) << row.pduTail;
    EXPECT_THAT(Emulated(), HasSubstr(row.pduTail));
  }
}

TEST_P(TelmiraRun, LogLinesWithAndWithoutMark) {
  ASSERT_EQ(Run({"-L", "-E", "out.txt", "+79261234567", "hi"}).exitCode, 200);
  ASSERT_EQ(Run({"-L", "-M", "Serv1", "-E", "out.txt", "+79261234567", "hi"}).exitCode, 200);
  std::string log = sandbox().Log();
  const std::string end = sandbox().LogEnd();
  auto first = log.find(end);
  ASSERT_NE(first, std::string::npos);
  std::string line1 = log.substr(0, first);
  std::string line2 =
      log.substr(first + end.size(), log.find(end, first + end.size()) - first - end.size());
  // "dd.mm.yy hh:mm:ss"
  ASSERT_EQ(line1.size(), 17 + 1 + 29u);
  EXPECT_EQ(line1[2], '.');
  EXPECT_EQ(line1[11], ':');
  EXPECT_EQ(line1.substr(17), "\tSent Message is successfully!");
  EXPECT_EQ(line2.substr(17), "\tServ1\tSent Message is successfully!");
}

TEST_P(TelmiraRun, TheResultBoxShowsWithTheTitleUntilTheUserPressesReturn) {
  if (!wine()) GTEST_SKIP() << "the native program's boxes are lines on standard output";
  // -W 60: the prefix copy may still hold a shorter time limit of an earlier case.
  ProcessResult r =
      sandbox().RunAnsweringBoxes({"-W", "60", "-E", "out.txt", "+79261234567", "hello"}, 1);
  EXPECT_EQ(r.exitCode, 200) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("box: TELMIRA v. 1.0.7.19\n"));
  EXPECT_EQ(Emulated(), kHelloDialogue);
}

TEST_P(TelmiraRun, TheWatchdogEndsTheRunWhileTheResultBoxIsOpen) {
  if (!wine()) GTEST_SKIP() << "the native program's boxes do not wait";
  // Nobody answers the box: the time limit's window timer fires inside the box's message loop.
  auto start = std::chrono::steady_clock::now();
  ProcessResult r =
      sandbox().RunAnsweringBoxes({"-D", "-W", "2", "-E", "out.txt", "+79261234567", "hello"}, 0);
  // Everything was sent before the limit, so the time limit ends the run with 200.
  EXPECT_EQ(r.exitCode, 200) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_THAT(sandbox().Log(), HasSubstr("\tAutomatic termination of the program after 2 sec"));
  EXPECT_EQ(Emulated(), kHelloDialogue);
}

// A pipe where a file belongs: an emulation file that takes the dialogue and keeps nothing is no
// success, and a message file that is a pipe is told for what it is (the native program reads the
// pipe without waiting for its writer and finds no message; telmira.exe does not read a pipe). On
// Windows a device (NUL) is no emulation file either.
TEST_P(TelmiraRun, PipesAndDevicesAreNoFiles) {
  const fs::path fifo = sandbox().workDir() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::vector<std::string> args;
    std::string told;  // on standard error
  };
  std::vector<Row> rows = {
      {{"-Q", "-E", sandbox().PathArg(fifo), "+79261234567", "hi"},
       "The emulation file could not be written: "},
      {{"-Q", "-E", "out.txt", "+79261234567", "=", sandbox().PathArg(fifo)},
       wine() ? "telmira: File is a pipe: " : "telmira: the message is empty: nothing was sent"},
  };
  if (wine())
    rows.push_back({{"-Q", "-E", "NUL", "+79261234567", "hi"}, "could not be written: NUL"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[2] + " " + row.args.back());
    const ProcessResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(row.told));
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

INSTANTIATE_TEST_SUITE_P(Builds, TelmiraRun, ::testing::ValuesIn(testing::kBuilds),
                         testing::BuildParamName);

// ---- The native program's own edges: standard streams and POSIX signals ----

TEST(TelmiraNativeProcess, OutputToAPipeWithoutReaderKeepsTheExitCode) {
  TelmiraSandbox sandbox(Build::kNative);
  // Standard output is a pipe whose reading end is already closed ("telmira ... | head -0"):
  // the boxes cannot be shown, and the run still goes on to its own exit code.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, sandbox.workDir().c_str());
  std::string path = sandbox.program().string();
  std::vector<std::string> words{path, "-DD", "-E", "out.txt", "+79261234567", "hello"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + (sandbox.root() / "home").string();
  std::string config = "XDG_CONFIG_HOME=" + (sandbox.root() / "config").string();
  char* envp[] = {home.data(), config.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 200);
  EXPECT_EQ(sandbox.Work("OUT.TXT"), kHelloDialogue);
}

TEST(TelmiraNativeProcess, SigtermDuringThePauseEnds143) {
  TelmiraSandbox sandbox(Build::kNative);
  auto run = sandbox.Start({"-A", "60", "-E", "out.txt", "+79261234567,+79262909090", "hi"});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Signalled once the first SMS is complete (it ends with Ctrl-Z), i.e. during the pause.
  auto firstSent = [&sandbox] { return sandbox.Work("OUT.TXT").find('\x1A') != std::string::npos; };
  while (!firstSent() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run->Signal(SIGTERM);
  ProcessResult r = run->Wait(std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 143);
  // The first recipient got "hi"; the second is not sent to.
  EXPECT_EQ(sandbox.Work("OUT.TXT"),
            "ATZ\rATE0\rAT+CMGF=0\rAT+CMGS=16\r0011000B919762214365F70000A702E834" + kCtrlZ);
}

}  // namespace
}  // namespace telmira
