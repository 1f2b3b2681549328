// The POSIX files, settings store and INI file on a real temporary folder: what only the POSIX
// implementation does (the forms of its files, UTF-8 names, case-insensitive paths).
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "tests/support/process.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(FindCaseInsensitivePath, ExactFirstThenIgnoringCase) {
  TempDir dir;
  fs::create_directories(dir / "Sub/inner");
  WriteFile(dir / "Sub/inner/out.txt", "x");
  std::string base = dir.path().string();
  EXPECT_EQ(platform::FindCaseInsensitivePath(base + "/SUB/INNER/OUT.TXT"),
            base + "/Sub/inner/out.txt");
  EXPECT_EQ(platform::FindCaseInsensitivePath(base + "/SUB/NEW/OUT.TXT"),
            base + "/Sub/NEW/OUT.TXT");
  EXPECT_EQ(platform::FindCaseInsensitivePath(base + "/sub/inner/NEW.TXT"),
            base + "/Sub/inner/NEW.TXT");
  WriteFile(dir / "Sub/inner/OUT.TXT", "y");  // an exact spelling wins
  EXPECT_EQ(platform::FindCaseInsensitivePath(base + "/Sub/inner/OUT.TXT"),
            base + "/Sub/inner/OUT.TXT");
  EXPECT_EQ(platform::FindCaseInsensitivePath(""), "");
}

TEST(PosixFiles, Windows1251PathsBecomeUtf8Names) {
  TempDir dir;
  auto files = platform::MakeSystemFiles();
  ASSERT_TRUE(files->Append(dir.path().string() + "/\xCB\xEE\xE3.txt", "x").ok());  // "Лог"
  EXPECT_TRUE(fs::exists(dir / "Лог.txt"));
}

// Four writers appending at once: every line is there, whole. (Native only: the Windows files
// append with FILE_APPEND_DATA, which Windows makes one step, but under Wine the same case lost a
// line now and then, when the machine was loaded.)
TEST(PosixFiles, AppendsAtTheSameMomentNeverOverwriteEachOther) {
  TempDir dir;
  const std::string path = (dir / "shared.log").string();
  std::vector<std::thread> writers;
  for (char writer = 'a'; writer <= 'd'; ++writer) {
    writers.emplace_back([&path, writer] {
      auto files = platform::MakeSystemFiles();
      for (int i = 0; i < 50; ++i) files->Append(path, std::string(30, writer) + "\n");
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string content = ReadFile(path);
  ASSERT_EQ(content.size(), 4u * 50u * 31u);
  for (std::size_t line = 0; line < content.size(); line += 31) {
    EXPECT_EQ(content.substr(line, 31), std::string(30, content[line]) + "\n") << line;
  }
}

// The store's file is text a user can read and mend (the typed values themselves, concurrent
// writers and the counter: system_interfaces_test.cpp).
TEST(PosixSettingsStore, TheFileIsReadableText) {
  TempDir dir;
  auto store = platform::MakeSettingsStoreIn((dir / "telmira").string());
  ASSERT_TRUE(store->SetText("LOGFILE", "C:\\\xCB\xEE\xE3 \"1\"\n"));
  ASSERT_TRUE(store->SetNumber("SPEED", 9600));
  EXPECT_EQ(store->QueryText("LOGFILE"), "C:\\\xCB\xEE\xE3 \"1\"\n");
  EXPECT_EQ(ReadFile(dir / "telmira/settings"),
            "# TELMIRA: the values remembered between runs (-P, -S, -W, -LF).\n"
            "LOGFILE = \"C:\\\\Лог \\\"1\\\"\\x0A\"\nSPEED = 9600\n");
}

// On disk the INI file is UTF-8 with its layout kept (reading and writing through the interface:
// system_interfaces_test.cpp).
TEST(PosixIniFile, TheFileOnDiskIsUtf8WithItsLayoutKept) {
  TempDir dir;
  WriteFile(dir / "telmira.INI", "; keep me\r\n[init-modem]\r\n1 = AT\r\n");
  auto ini = platform::MakeSystemIniFile((dir / "telmira.INI").string());
  EXPECT_TRUE(ini->WriteString("SETTINGS", "LOGFILE", "/tmp/\xCB.log"));
  EXPECT_EQ(ReadFile(dir / "telmira.INI"),
            "; keep me\r\n[init-modem]\r\n1 = AT\r\n\r\n[SETTINGS]\r\nLOGFILE=/tmp/Л.log\r\n");
  EXPECT_EQ(ini->ReadString("settings", "logfile", "x"), "/tmp/\xCB.log");
  WriteFile(dir / "telmira.INI", "[SETTINGS]\r\nLOGFILE=x\r\n");
  EXPECT_TRUE(ini->WriteStrings("INIT-MODEM", {{"1", "ATZ"}, {"2", "ATE0"}}));
  EXPECT_EQ(ReadFile(dir / "telmira.INI"),
            "[SETTINGS]\r\nLOGFILE=x\r\n\r\n[INIT-MODEM]\r\n1=ATZ\r\n2=ATE0\r\n");
  // Writing back what the file says leaves the file itself alone (no replacement, no flush): a
  // second name of it still names the same file.
  fs::create_hard_link(dir / "telmira.INI", dir / "same.INI");
  EXPECT_TRUE(ini->WriteString("SETTINGS", "LOGFILE", "x"));
  EXPECT_TRUE(fs::equivalent(dir / "telmira.INI", dir / "same.INI"));
  EXPECT_TRUE(ini->WriteString("SETTINGS", "LOGFILE", "y"));
  EXPECT_FALSE(fs::equivalent(dir / "telmira.INI", dir / "same.INI"));
}

TEST(PosixSettingsAndIni, AFileThatCannotBeReadWholeIsNeverReplaced) {
  // A folder where the file should be: it opens but cannot be read (also for root, unlike a file
  // without read permission). Replacing it would lose whatever it held.
  TempDir dir;
  fs::create_directories(dir / "telmira/settings");
  WriteFile(dir / "telmira/settings/keep", "x");
  auto store = platform::MakeSettingsStoreIn((dir / "telmira").string());
  EXPECT_FALSE(store->SetNumber("SPEED", 9600));
  EXPECT_FALSE(store->QueryNumber("SPEED"));
  EXPECT_TRUE(fs::exists(dir / "telmira/settings/keep"));

  fs::create_directories(dir / "telmira.INI");
  WriteFile(dir / "telmira.INI/keep", "x");
  auto ini = platform::MakeSystemIniFile((dir / "telmira.INI").string());
  EXPECT_FALSE(ini->WriteString("SETTINGS", "LOGFILE", "/tmp/x.log"));
  EXPECT_TRUE(fs::exists(dir / "telmira.INI/keep"));

  // A refused entry (a line break in it) leaves the file as it was, and makes none where none was.
  auto fresh = platform::MakeSystemIniFile((dir / "fresh.INI").string());
  EXPECT_FALSE(fresh->WriteString("SETTINGS", "LOGFILE", "x\n[INIT-MODEM]\n1=ATD123"));
  EXPECT_FALSE(fs::exists(dir / "fresh.INI"));
}

TEST(PosixSettingsStore, WithoutAConfigurationFolderThereIsNoStore) {
  auto store = platform::MakeSettingsStoreIn("");
  EXPECT_FALSE(store->KeyExists());
  EXPECT_FALSE(store->QueryText("COMPORT"));
  EXPECT_FALSE(store->SetText("COMPORT", "COM1"));
  EXPECT_FALSE(store->NextCounterValue("REFERENCE"));
}

}  // namespace
}  // namespace telmira
