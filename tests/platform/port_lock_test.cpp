// The POSIX serial port is one program's while it is open: the device itself is locked (flock
// and TIOCEXCL), and the UUCP lock files that other serial programs make are respected and made.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"

namespace telmira::platform {
namespace {

namespace fs = std::filesystem;
using telmira::testing::PtyPair;
using telmira::testing::PumpUntil;
using telmira::testing::ReadFile;
using telmira::testing::WriteFile;
using ::testing::HasSubstr;

class PortLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/var/lock", W_OK) != 0) GTEST_SKIP() << "/var/lock cannot be written";
    // /dev/pts/16 is LCK..pts16, as the other programs name it.
    std::string name = pty_.slavePath().substr(5);
    name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
    lockFile_ = "/var/lock/LCK.." + name;
    // The pseudo-terminal is this test's: whatever is at its lock name was left by an earlier run.
    fs::remove_all(lockFile_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(lockFile_, ignored);
  }

  // Opens a port of its own on the pty; the error it reported, empty when it opened.
  std::string Open(SerialPort& port) {
    std::string error;
    port.SetHandlers([] {}, [&](int, int, const std::string& message, int) { error = message; });
    SerialSettings settings;
    settings.commPort = pty_.slavePath();
    port.Configure(settings);
    port.SetActive(true);
    if (!port.Active()) PumpUntil(*loop_, [&] { return !error.empty(); });
    port.SetHandlers(nullptr, nullptr);
    return error;
  }

  std::unique_ptr<EventLoop> loop_ = MakeSystemEventLoop(false);
  PtyPair pty_;
  std::string lockFile_;
};

TEST_F(PortLock, AnOpenPortIsLockedAndItsLockFileGoesWithIt) {
  auto first = MakeSystemSerialPort(*loop_);
  ASSERT_EQ(Open(*first), "");
  EXPECT_EQ(ReadFile(lockFile_), std::string(10 - std::to_string(getpid()).size(), ' ') +
                                     std::to_string(getpid()) + "\n");
  // The device lock holds even when the lock file is gone (removed, or never made).
  fs::remove(lockFile_);
  auto second = MakeSystemSerialPort(*loop_);
  EXPECT_THAT(Open(*second), HasSubstr("is in use by another program"));
  EXPECT_FALSE(second->Active());
  first->SetActive(false);
  EXPECT_EQ(Open(*second), "");
  second->SetActive(false);
  EXPECT_FALSE(fs::exists(lockFile_));
}

TEST_F(PortLock, LockFilesOfOtherProgramsAreRespectedWhileTheirProcessLives) {
  // A process that has ended: its pid names nobody.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  struct Row {
    const char* name;
    std::string content;  // empty: a folder planted at the name
    bool opens;
  };
  const Row rows[] = {
      {"a living program", std::string(4, ' ') + std::to_string(getppid()) + "\n", false},
      {"a program that ended", std::to_string(child) + "\n", true},
      {"no process id", "garbage\n", true},
      {"a folder planted at the name", "", true},
  };
  for (const Row& row : rows) {
    fs::remove_all(lockFile_);
    if (row.content.empty()) {
      fs::create_directory(lockFile_);
    } else {
      WriteFile(lockFile_, row.content);
    }
    auto port = MakeSystemSerialPort(*loop_);
    const std::string error = Open(*port);
    EXPECT_EQ(port->Active(), row.opens) << row.name << ": " << error;
    if (!row.opens) {
      EXPECT_THAT(error, HasSubstr("in use by another program (process " +
                                   std::to_string(getppid()) + ", lock file " + lockFile_))
          << row.name;
    }
    port->SetActive(false);
    // Another's file stays; a stale one was replaced by ours and went with the port.
    const bool folder = row.content.empty();
    EXPECT_EQ(fs::exists(lockFile_), !row.opens || folder) << row.name;
  }
}

}  // namespace
}  // namespace telmira::platform
