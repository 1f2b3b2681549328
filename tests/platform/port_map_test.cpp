// Port names: COM names, the per-user port map, and device paths found without regard to case.
#include "platform/posix/port_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/pty_pair.h"

using ::testing::HasSubstr;

namespace telmira::platform {
namespace {

using telmira::testing::TempDir;
using telmira::testing::WriteFile;

// Checks how a port name becomes a device path, from the pure parsers up to the full lookup.
// ParseComPortNumber and LookUpPortMap are tested on plain strings, while ResolvePortDevice needs
// a map file and real devices. The fixture therefore points XDG_CONFIG_HOME at a temporary folder,
// and pseudo-terminals serve as devices that surely exist.
TEST(ParseComPortNumber, AcceptsComOneToTwoHundredFiftySixInAnyCase) {
  struct Row {
    const char* name;
    std::optional<int> number;
  } rows[] = {
      {"COM1", 1},
      {"com3", 3},
      {"CoM256", 256},
      {"\\\\.\\COM12", 12},
      {"COM0", std::nullopt},
      {"COM257", std::nullopt},
      {"COM", std::nullopt},
      {"COM01", std::nullopt},
      {"COM1X", std::nullopt},
      {"LPT1", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
      {"COM-1", std::nullopt},
      {"\\\\.\\", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseComPortNumber(row.name), row.number) << row.name;
}

TEST(LookUpPortMap, ReadsOneLinePerPortAndTheLastLineWins) {
  const std::string map =
      "# my modems\n"
      "COM3=/dev/ttyUSB0\r\n"
      "  com4 = /dev/serial/by-id/usb-Modem if00 \n"
      "; old\n"
      "\n"
      "junk line\n"
      "COM5=\n"
      "\\\\.\\COM12=/dev/ttyACM0\n"
      "COM3=/dev/ttyUSB1";
  // COM3 is listed twice: first with a carriage return before the line end, then on a last line
  // without a newline. The later one counts.
  EXPECT_EQ(LookUpPortMap(map, 3), "/dev/ttyUSB1");
  // Spaces around the name and the value are dropped, but the one inside the path stays.
  EXPECT_EQ(LookUpPortMap(map, 4), "/dev/serial/by-id/usb-Modem if00");
  EXPECT_EQ(LookUpPortMap(map, 12), "/dev/ttyACM0");
  // A line with nothing after the equals sign counts as no entry.
  EXPECT_EQ(LookUpPortMap(map, 5), std::nullopt);
  EXPECT_EQ(LookUpPortMap(map, 1), std::nullopt);
  EXPECT_EQ(LookUpPortMap("", 1), std::nullopt);
}

class ResolvePortDeviceTest : public ::testing::Test {
 protected:
  ResolvePortDeviceTest() {
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr) savedConfig_ = config;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  ~ResolvePortDeviceTest() override {
    // An empty optional means the variable was not set at all, which differs from set to an empty
    // string, so it is removed rather than blanked.
    if (savedConfig_) {
      setenv("XDG_CONFIG_HOME", savedConfig_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Until a test calls this, the temporary folder holds no map; the test for a missing map relies
  // on that.
  void WriteMap(const std::string& text) {
    std::filesystem::create_directories(config_.path() / "telmira");
    WriteFile(config_.path() / "telmira" / "ports", text);
  }

  TempDir config_;
  std::optional<std::string> savedConfig_;
};

TEST_F(ResolvePortDeviceTest, ComNameGoesThroughTheMap) {
  telmira::testing::PtyPair pty;
  WriteMap("COM3=" + pty.slavePath() + "\nCOM4=/dev/no-such-device\nCOM5=ttyS0\n");
  EXPECT_EQ(PortMapPath(), (config_.path() / "telmira" / "ports").string());

  Result<std::string> com3 = ResolvePortDevice("COM3");
  ASSERT_TRUE(com3.ok()) << com3.error().message;
  EXPECT_EQ(com3.value(), pty.slavePath());
  EXPECT_EQ(ResolvePortDevice("\\\\.\\COM3").value(), pty.slavePath());

  Result<std::string> unmapped = ResolvePortDevice("COM7");
  ASSERT_FALSE(unmapped.ok());
  EXPECT_THAT(unmapped.error().message, HasSubstr("COM7 is not in the port map"));
  EXPECT_THAT(unmapped.error().message, HasSubstr("COM7=/dev/ttyUSB0"));

  Result<std::string> missing = ResolvePortDevice("COM4");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message, HasSubstr("does not exist"));
  // COM5 does have a map line, but its value ttyS0 is a bare name rather than a full path, and the
  // lookup fails.
  EXPECT_FALSE(ResolvePortDevice("COM5").ok());
}

TEST_F(ResolvePortDeviceTest, ComNameWithoutAMapFailsAndSaysWhereTheMapGoes) {
  Result<std::string> result = ResolvePortDevice("COM1");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr("no port map " + PortMapPath()))
      << result.error().message;
}

TEST_F(ResolvePortDeviceTest, HomeConfigFolderWhenXdgConfigHomeIsNotAbsolute) {
  // Replaces the fixture's value; the destructor still restores the one from before the test.
  setenv("XDG_CONFIG_HOME", "relative/folder", 1);
  const char* home = getenv("HOME");
  if (home == nullptr) GTEST_SKIP() << "HOME is not set";
  EXPECT_EQ(PortMapPath(), std::string(home) + "/.config/telmira/ports");
}

TEST(ResolvePortDevice, BareNameIsLookedForInDevAndAPathAsItStands) {
  // A bare name, upper case or not, is a device of /dev.
  Result<std::string> bare = ResolvePortDevice("TTY");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_EQ(bare.value(), "/dev/tty");
  // A name holding "/" is a path from the working folder, never one below /dev: "../x" was
  // /dev/../X.
  telmira::testing::PtyPair pty;
  // The relative path is worked out from the text alone: from /home/u/build, /dev/pts/4 becomes
  // ../../../dev/pts/4.
  std::string relative =
      std::filesystem::path(pty.slavePath()).lexically_relative(std::filesystem::current_path());
  // Run from /dev/pts itself the result would be just "4", a bare name, and the case would no
  // longer test a path.
  ASSERT_NE(relative.find('/'), std::string::npos);
  Result<std::string> result = ResolvePortDevice(relative);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value(), relative);
  EXPECT_FALSE(ResolvePortDevice(pty.slavePath().substr(5)).ok());  // "pts/N" is no path here
  EXPECT_FALSE(ResolvePortDevice("").ok());
  EXPECT_FALSE(ResolvePortDevice("NO-SUCH-TTY").ok());
}

}  // namespace
}  // namespace telmira::platform
