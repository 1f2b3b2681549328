// The POSIX files, settings store and INI file on a real temporary folder.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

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

TEST(SystemFiles, AppendReadReplace) {
  TempDir dir;
  auto files = platform::MakeSystemFiles();
  std::string path = (dir / "LOG.TXT").string();
  EXPECT_FALSE(files->Exists(path));
  EXPECT_TRUE(files->Append(path, "a\r\n").ok());
  EXPECT_TRUE(files->Append(path, "b\r\n").ok());
  EXPECT_EQ(files->ReadWhole(path).value(), "a\r\nb\r\n");
  EXPECT_TRUE(files->Replace(path, std::string("\0z", 2)).ok());
  EXPECT_EQ(files->ReadWhole(path).value(), std::string("\0z", 2));
  EXPECT_FALSE(files->Exists(dir.path().string()));  // a folder is not a file
  auto missing = files->ReadWhole((dir / "none").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(files->Append((dir / "no/such/folder/x").string(), "x").status,
            platform::AppendOutcome::Status::kOpenFailed);
}

TEST(SystemFiles, Windows1251PathsBecomeUtf8Names) {
  TempDir dir;
  auto files = platform::MakeSystemFiles();
  ASSERT_TRUE(files->Append(dir.path().string() + "/\xCB\xEE\xE3.txt", "x").ok());  // "Лог"
  EXPECT_TRUE(fs::exists(dir / "Лог.txt"));
}

TEST(SettingsStore, TypedValuesReadableTextAndNoLostWrites) {
  TempDir dir;
  auto store = platform::MakeSettingsStoreIn((dir / "telmira").string());
  EXPECT_FALSE(store->KeyExists());
  EXPECT_FALSE(store->QueryText("COMPORT"));
  ASSERT_TRUE(store->SetText("LOGFILE", "C:\\\xCB\xEE\xE3 \"1\"\n"));
  ASSERT_TRUE(store->SetNumber("SPEED", 9600));
  EXPECT_TRUE(store->KeyExists());
  EXPECT_EQ(store->QueryText("LOGFILE"), "C:\\\xCB\xEE\xE3 \"1\"\n");
  EXPECT_EQ(store->QueryNumber("SPEED"), 9600u);
  EXPECT_FALSE(store->QueryNumber("LOGFILE"));  // the other type
  EXPECT_EQ(ReadFile(dir / "telmira/settings"),
            "# TELMIRA: the values remembered between runs (-P, -S, -W, -LF).\n"
            "LOGFILE = \"C:\\\\Лог \\\"1\\\"\\x0A\"\nSPEED = 9600\n");

  // Two writers at the same moment, each with its own values: none is lost. (The names are built
  // by appending: GCC 12 at -O3 wrongly reports -Wrestrict on a literal + std::to_string(i).)
  const auto name = [](char writer, int i) {
    std::string text(1, writer);
    text += std::to_string(i);
    return text;
  };
  std::thread a([&] {
    auto s = platform::MakeSettingsStoreIn((dir / "telmira").string());
    for (int i = 0; i < 50; ++i) s->SetNumber(name('A', i), static_cast<std::uint32_t>(i));
  });
  std::thread b([&] {
    auto s = platform::MakeSettingsStoreIn((dir / "telmira").string());
    for (int i = 0; i < 50; ++i) s->SetNumber(name('B', i), static_cast<std::uint32_t>(i));
  });
  a.join();
  b.join();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(store->QueryNumber(name('A', i)), static_cast<std::uint32_t>(i));
    EXPECT_EQ(store->QueryNumber(name('B', i)), static_cast<std::uint32_t>(i));
  }
}

// The counter of the fast-answer mode: runs at the same moment each get a value of their own,
// and counting is no remembered value.
TEST(SettingsStore, CounterGivesEveryCallerItsOwnValue) {
  TempDir dir;
  const std::string folder = (dir / "telmira").string();
  std::vector<std::thread> runs;
  std::vector<std::vector<std::uint32_t>> seen(4);
  for (auto& values : seen) {
    runs.emplace_back([&folder, &values] {
      auto s = platform::MakeSettingsStoreIn(folder);
      for (int i = 0; i < 25; ++i) values.push_back(s->NextCounterValue("REFERENCE").value_or(0));
    });
  }
  for (auto& run : runs) run.join();
  std::vector<std::uint32_t> all;
  for (const auto& values : seen) all.insert(all.end(), values.begin(), values.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
  auto store = platform::MakeSettingsStoreIn(folder);
  EXPECT_FALSE(store->KeyExists());
  EXPECT_EQ(store->NextCounterValue("REFERENCE"), 101u);
  EXPECT_FALSE(platform::MakeSettingsStoreIn("")->NextCounterValue("REFERENCE"));
}

TEST(SystemIniFile, PrivateProfileFileOnDisk) {
  TempDir dir;
  WriteFile(dir / "telmira.INI", "; keep me\r\n[init-modem]\r\n1 = AT\r\n");
  auto ini = platform::MakeSystemIniFile((dir / "telmira.INI").string());
  EXPECT_EQ(ini->ReadSectionValues("INIT-MODEM"), std::vector<std::string>{"1=AT"});
  EXPECT_TRUE(ini->WriteString("SETTINGS", "LOGFILE", "/tmp/\xCB.log"));
  EXPECT_EQ(ReadFile(dir / "telmira.INI"),
            "; keep me\r\n[init-modem]\r\n1 = AT\r\n\r\n[SETTINGS]\r\nLOGFILE=/tmp/Л.log\r\n");
  EXPECT_EQ(ini->ReadString("settings", "logfile", "x"), "/tmp/\xCB.log");
  // A write keeps what another program changed meanwhile.
  WriteFile(dir / "telmira.INI", "[init-modem]\r\n1 = ATZ\r\n");
  EXPECT_TRUE(ini->WriteString("SETTINGS", "SPEED", "9600"));
  EXPECT_EQ(ini->ReadSectionValues("INIT-MODEM"), std::vector<std::string>{"1=ATZ"});
  // Writing back what the file says leaves the file itself alone (no replacement, no flush): a
  // second name of it still names the same file.
  fs::create_hard_link(dir / "telmira.INI", dir / "same.INI");
  EXPECT_TRUE(ini->WriteString("SETTINGS", "SPEED", "9600"));
  EXPECT_TRUE(fs::equivalent(dir / "telmira.INI", dir / "same.INI"));
  EXPECT_TRUE(ini->WriteString("SETTINGS", "SPEED", "19200"));
  EXPECT_FALSE(fs::equivalent(dir / "telmira.INI", dir / "same.INI"));
  auto unwritable = platform::MakeSystemIniFile((dir / "no/such/t.INI").string());
  EXPECT_FALSE(unwritable->WriteString("A", "b", "c"));
  EXPECT_EQ(unwritable->ReadString("A", "b", "default"), "default");
}

TEST(SystemIniFile, SeveralEntriesAreWrittenAllOrNone) {
  TempDir dir;
  WriteFile(dir / "telmira.INI", "[SETTINGS]\r\nLOGFILE=x\r\n");
  auto ini = platform::MakeSystemIniFile((dir / "telmira.INI").string());
  EXPECT_TRUE(ini->WriteStrings("INIT-MODEM", {{"1", "ATZ"}, {"2", "ATE0"}}));
  EXPECT_EQ(ReadFile(dir / "telmira.INI"),
            "[SETTINGS]\r\nLOGFILE=x\r\n\r\n[INIT-MODEM]\r\n1=ATZ\r\n2=ATE0\r\n");
  // A key that is there is set in its place; one refused entry and none of them is written.
  EXPECT_TRUE(ini->WriteStrings("init-modem", {{"2", "ATE1"}, {"3", "ATI"}}));
  EXPECT_FALSE(ini->WriteStrings("INIT-MODEM", {{"4", "AT+CMEE=1"}, {"5", "x\n[A]"}}));
  EXPECT_EQ(ini->ReadSectionValues("INIT-MODEM"),
            (std::vector<std::string>{"1=ATZ", "2=ATE1", "3=ATI"}));
}

TEST(SettingsAndIni, AFileThatCannotBeReadWholeIsNeverReplaced) {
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

TEST(SettingsStore, WithoutAConfigurationFolderThereIsNoStore) {
  auto store = platform::MakeSettingsStoreIn("");
  EXPECT_FALSE(store->KeyExists());
  EXPECT_FALSE(store->QueryText("COMPORT"));
  EXPECT_FALSE(store->SetText("COMPORT", "COM1"));
}

}  // namespace
}  // namespace telmira
