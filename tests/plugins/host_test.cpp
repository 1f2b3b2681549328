// The plug-in host on fakes: the search rules, the load failures and their texts, the safety
// rules, the start-up's choice of hooks and the host callbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "plugins/PlugInNames.h"
#include "plugins/VersionIsNewer.h"
#include "tests/plugins/host_fakes.h"
#include "text/FileNames.h"

namespace telmira::testing {
namespace {

using ::testing::ElementsAre;

// A plug-in that reports `text` (nothing when null) and returns `block`.
FakeLibrary Reporting(const char* text, const TelmiraEntry* block = nullptr) {
  FakeLibrary lib;
  lib.onInit = [text, block](TelmiraSetRetResult set, const char*, int32_t) {
    if (text != nullptr) set(text);
    return block;
  };
  return lib;
}

std::vector<std::string> LoadedNames(const TPlugInHost& host) {
  std::vector<std::string> names;
  for (const auto& item : host.LoadedPlugIns()) names.push_back(item->FileName);
  return names;
}

TEST(PlugInSearch, LoadsInSearchOrderUnderFullNamesAndLogsEveryRefusal) {
  HostRig rig;
  auto& f = rig.folders;
  f.folders["/w/"] = {
      FakeFolders::File("x.PLG"),      FakeFolders::Folder("sub", 1000, 0755, 2),
      FakeFolders::File(".plg"),       FakeFolders::Folder(".hidden", 1000, 0755, 3),
      FakeFolders::File("readme.txt"), FakeFolders::File("noinit.plg"),
      FakeFolders::File("silent.plg"), FakeFolders::File("newer.plg"),
      FakeFolders::File("broken.plg"), FakeFolders::File("."),
      FakeFolders::File("..")};
  f.folders["/w/sub/"] = {FakeFolders::File("y.plg")};
  f.folders["/w/.hidden/"] = {FakeFolders::File("z.plg")};
  rig.libraries.files["/w/x.PLG"] = Reporting("X plug-in");
  rig.libraries.files["/w/sub/y.plg"] = Reporting("Y plug-in|1.0.7.19");
  rig.libraries.files["/w/.plg"] = Reporting("dot");
  rig.libraries.files["/w/.hidden/z.plg"] = Reporting("hidden");
  rig.libraries.files["/w/noinit.plg"].hasInit = false;
  rig.libraries.files["/w/silent.plg"] = Reporting(nullptr);
  rig.libraries.files["/w/newer.plg"] = Reporting("Newer|1.0.7.20");
  rig.libraries.files["/w/newer.plg"].hasDestroy = true;

  rig.host->LoadPlugIns("/w", true);

  EXPECT_THAT(LoadedNames(*rig.host), ElementsAre("/w/x.PLG", "/w/sub/y.plg", "/w/silent.plg"));
  const auto& items = rig.host->LoadedPlugIns();
  EXPECT_EQ(items[0]->Description, "X plug-in");
  EXPECT_EQ(items[0]->RequiredVersion, "");
  EXPECT_EQ(items[1]->RequiredVersion, "1.0.7.19");
  // A plug-in that reports nothing inherits the text that was there: here the previous failure.
  EXPECT_EQ(items[2]->Description,
            "Not Exist the procedure \"PlgInit\" in PlugIn file: /w/noinit.plg");
  EXPECT_THAT(
      rig.LogTexts(),
      ElementsAre(
          "Load PlugIn Error: Not Exist the procedure \"PlgInit\" in PlugIn file: /w/noinit.plg",
          "Load PlugIn Error: Incompatible Version of PlugIn: /w/newer.plg",
          "Load PlugIn Error: Cannot load PlugIn file: /w/broken.plg"));
  EXPECT_THAT(rig.libraries.releases, ElementsAre("/w/noinit.plg", "/w/newer.plg"));
  EXPECT_EQ(rig.libraries.files["/w/newer.plg"].destroyed, 0);  // refused without PlgDestroy
  EXPECT_EQ(rig.host->PlugInResult(), "Cannot load PlugIn file: /w/broken.plg");
}

TEST(PlugInSearch, WithoutTheRecursiveFlagSubFoldersAreSkipped) {
  HostRig rig;
  rig.folders.folders["/w/"] = {FakeFolders::Folder("sub", 1000, 0755, 2),
                                FakeFolders::File("a.plg")};
  rig.folders.folders["/w/sub/"] = {FakeFolders::File("y.plg")};
  rig.libraries.files["/w/a.plg"] = Reporting("A");
  rig.libraries.files["/w/sub/y.plg"] = Reporting("Y");
  rig.host->LoadPlugIns("/w/", false);
  EXPECT_THAT(LoadedNames(*rig.host), ElementsAre("/w/a.plg"));
}

TEST(PlugInSearch, ASecondFileOfTheSameNameInAnyCaseIsDestroyedAndReleased) {
  HostRig rig;
  rig.folders.folders["/w/"] = {FakeFolders::File("a.plg"), FakeFolders::File("A.PLG")};
  rig.libraries.files["/w/a.plg"] = Reporting("first");
  rig.libraries.files["/w/A.PLG"] = Reporting("second");
  rig.libraries.files["/w/A.PLG"].hasDestroy = true;
  rig.host->LoadPlugIns("/w", true);
  EXPECT_THAT(LoadedNames(*rig.host), ElementsAre("/w/a.plg"));
  EXPECT_EQ(rig.libraries.files["/w/A.PLG"].destroyed, 1);
  EXPECT_THAT(rig.libraries.releases, ElementsAre("/w/A.PLG"));
  EXPECT_TRUE(rig.LogTexts().empty());
}

TEST(PlugInSearch, NullBlockIsListedWithoutHooksAndAFailingPlgInitIsListedAsFarAsFilled) {
  HostRig rig;
  rig.folders.folders["/w/"] = {FakeFolders::File("null.plg"), FakeFolders::File("throws.plg")};
  rig.libraries.files["/w/null.plg"] = Reporting("null block");
  rig.libraries.files["/w/throws.plg"].onInit = [](TelmiraSetRetResult, const char*,
                                                   int32_t) -> const TelmiraEntry* {
    throw std::runtime_error("boom");
  };
  rig.host->LoadPlugIns("/w", true);
  ASSERT_THAT(LoadedNames(*rig.host), ElementsAre("/w/null.plg", "/w/throws.plg"));
  for (const auto& item : rig.host->LoadedPlugIns()) {
    for (TelmiraEntry entry : item->Hooks) EXPECT_EQ(entry, nullptr);
  }
  EXPECT_EQ(rig.host->LoadedPlugIns()[1]->Description, "");  // never got that far
  EXPECT_THAT(rig.LogTexts(), ElementsAre("Load PlugIn Error: boom"));
  EXPECT_TRUE(rig.libraries.releases.empty());
}

TEST(PlugInSearch, PlgInitGetsTheIntegerOneAndTheCurrentDirectory) {
  HostRig rig;
  rig.folders.current = "/w";
  rig.folders.folders["/w/"] = {FakeFolders::File("a.plg")};
  std::string dir;
  int32_t one = 0;
  rig.libraries.files["/w/a.plg"].onInit = [&](TelmiraSetRetResult, const char* d, int32_t o) {
    dir = d;
    one = o;
    return static_cast<const TelmiraEntry*>(nullptr);
  };
  PlugInHooks hooks;
  rig.host->PlugInStartUp(hooks);
  EXPECT_EQ(dir, "/w");
  EXPECT_EQ(one, 1);
  EXPECT_NE(rig.host->SendCommandHook(), nullptr);
}

// The safety rules: each case puts one unsafe thing on the way to /w/.../a.plg.
struct SafetyCase {
  const char* name;
  std::uint32_t startOwner, startMode;  // the start folder /w/
  std::uint32_t subOwner, subMode;      // /w/sub/
  std::uint32_t fileOwner, fileMode;    // /w/sub/a.plg
  const char* reason;                   // empty: loaded
};

class PlugInSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(PlugInSafety, UnsafeFilesAndFoldersAreSkippedWithTheReason) {
  const SafetyCase& c = GetParam();
  HostRig rig;
  rig.folders.examined["/w/"] = FakeFolders::Folder("w", c.startOwner, c.startMode, 1);
  rig.folders.folders["/w/"] = {FakeFolders::Folder("sub", c.subOwner, c.subMode, 2)};
  rig.folders.folders["/w/sub/"] = {FakeFolders::File("a.plg", c.fileOwner, c.fileMode)};
  rig.libraries.files["/w/sub/a.plg"] = Reporting("A");
  rig.host->LoadPlugIns("/w", true);
  if (std::string(c.reason).empty()) {
    EXPECT_EQ(rig.host->LoadedPlugIns().size(), 1u);
    EXPECT_TRUE(rig.LogTexts().empty());
  } else {
    EXPECT_TRUE(rig.host->LoadedPlugIns().empty());
    EXPECT_TRUE(rig.libraries.loads.empty());  // never even opened
    EXPECT_THAT(rig.LogTexts(),
                ElementsAre(std::string("Load PlugIn Error: Unsafe PlugIn file, not loaded: "
                                        "/w/sub/a.plg (") +
                            c.reason + ")"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PlugInSafety,
    ::testing::Values(SafetyCase{"AllMine", 1000, 0755, 1000, 0700, 1000, 0644, ""},
                      SafetyCase{"RootOwnsTheWay", 0, 0755, 0, 0755, 0, 0755, ""},
                      SafetyCase{"FileWorldWritable", 1000, 0755, 1000, 0755, 1000, 0646,
                                 "the file is writable by others"},
                      SafetyCase{"FileGroupWritable", 1000, 0755, 1000, 0755, 1000, 0664,
                                 "the file is writable by its group"},
                      SafetyCase{"FileOfAnotherUser", 1000, 0755, 1000, 0755, 1001, 0644,
                                 "the file belongs to user id 1001, neither to the user running "
                                 "the program nor to root"},
                      SafetyCase{"SubFolderWorldWritable", 1000, 0755, 1000, 0777, 1000, 0644,
                                 "the folder /w/sub/ is writable by others"},
                      SafetyCase{"StartFolderWorldWritable", 1000, 01777, 1000, 0755, 1000, 0644,
                                 "the folder /w/ is writable by others"},
                      SafetyCase{"StartFolderOfAnotherUser", 1002, 0755, 1000, 0755, 1000, 0644,
                                 "the folder /w/ belongs to user id 1002, neither to the user "
                                 "running the program nor to root"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlugInSafety, AFolderReachedAgainThroughALinkIsNotSearchedAgain) {
  HostRig rig;
  rig.folders.examined["/w/"] = FakeFolders::Folder("w", 1000, 0755, 1);
  platform::FolderEntry loop = FakeFolders::Folder("loop", 1000, 0755, 1);  // a link back to /w
  loop.isSymbolicLink = true;
  platform::FolderEntry twin = FakeFolders::Folder("twin", 1000, 0755, 2);  // a second way into sub
  twin.isSymbolicLink = true;
  rig.folders.folders["/w/"] = {FakeFolders::Folder("sub", 1000, 0755, 2), loop, twin};
  rig.folders.folders["/w/sub/"] = {FakeFolders::File("a.plg"), loop};
  rig.folders.folders["/w/loop/"] = rig.folders.folders["/w/"];
  rig.folders.folders["/w/twin/"] = rig.folders.folders["/w/sub/"];
  rig.libraries.files["/w/sub/a.plg"] = Reporting("A");
  rig.libraries.files["/w/twin/a.plg"] = Reporting("A again");
  rig.host->LoadPlugIns("/w", true);
  EXPECT_THAT(LoadedNames(*rig.host), ElementsAre("/w/sub/a.plg"));
}

// Hooks for the start-up tests.
int g_savedLines = 0;
int SaveLine(const char*) { return ++g_savedLines, 0; }
int FailToSave(const char*) { return 1; }
TelmiraSetRetResult g_set = nullptr;
int Upper(const char* message) {
  std::string text = message;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  g_set(text.c_str());
  return 0;
}
int FailToTranslit(const char*) { return 1; }

const TelmiraEntry kUpperBlock[TELMIRA_HOOK_COUNT] = {reinterpret_cast<TelmiraEntry>(&SaveLine),
                                                      reinterpret_cast<TelmiraEntry>(&Upper)};
const TelmiraEntry kFailingBlock[TELMIRA_HOOK_COUNT] = {
    reinterpret_cast<TelmiraEntry>(&FailToSave), reinterpret_cast<TelmiraEntry>(&FailToTranslit)};

HostRig& WithHookPlugIns(HostRig& rig) {
  rig.folders.folders["/w/"] = {FakeFolders::File("upper.plg"), FakeFolders::File("failing.plg")};
  rig.libraries.files["/w/upper.plg"].onInit = [](TelmiraSetRetResult set, const char*, int32_t) {
    g_set = set;
    set("Upper|1.0.7.19");
    return kUpperBlock;
  };
  rig.libraries.files["/w/failing.plg"] = Reporting("Failing", kFailingBlock);
  return rig;
}

TEST(PlugInStartUp, TheIniNamesTheHooksWithoutRegardToCase) {
  HostRig rig;
  WithHookPlugIns(rig);
  rig.program.ini["PlugIns/Translit"] = "/W/UPPER.PLG";
  rig.program.ini["PlugIns/SaveLogFile"] = "/w/Upper.plg";
  PlugInHooks hooks;
  rig.host->PlugInStartUp(hooks);
  ASSERT_TRUE(hooks.translit);
  ASSERT_TRUE(hooks.saveLogFile);
  EXPECT_EQ(hooks.translit("privet"), std::optional<std::string>("PRIVET"));
  EXPECT_EQ(rig.host->PlugInResult(), "PRIVET");
  g_savedLines = 0;
  EXPECT_TRUE(hooks.saveLogFile("05.03.24 14:07:09\tline"));
  EXPECT_EQ(g_savedLines, 1);
}

TEST(PlugInStartUp, FailingHooksGiveNothingAndUnknownNamesLeaveNoHook) {
  HostRig rig;
  WithHookPlugIns(rig);
  rig.program.ini["PlugIns/Translit"] = "/w/failing.plg";
  rig.program.ini["PlugIns/SaveLogFile"] = "/w/missing.plg";
  PlugInHooks hooks;
  rig.host->PlugInStartUp(hooks);
  ASSERT_TRUE(hooks.translit);
  EXPECT_EQ(hooks.translit("privet"), std::nullopt);
  EXPECT_FALSE(hooks.saveLogFile);
  EXPECT_EQ(rig.host->SaveLogFileHook(), nullptr);

  // A failing plug-in named for SaveLogFile gives the hook, and it reports the failure.
  HostRig second;
  WithHookPlugIns(second);
  second.program.ini["PlugIns/SaveLogFile"] = "/w/failing.plg";
  PlugInHooks secondHooks;
  second.host->PlugInStartUp(secondHooks);
  ASSERT_TRUE(secondHooks.saveLogFile);
  EXPECT_FALSE(secondHooks.saveLogFile("line"));
  EXPECT_FALSE(secondHooks.translit);
}

TEST(PlugInStartUp, AFailingSearchShowsTelmira531UnlessQuietAndGoesOn) {
  for (bool quiet : {false, true}) {
    HostRig rig;
    rig.folders.currentFails = true;
    rig.program.quiet = quiet;
    rig.program.ini["PlugIns/Translit"] = "/w/a.plg";
    PlugInHooks hooks;
    rig.host->PlugInStartUp(hooks);
    if (quiet) {
      EXPECT_TRUE(rig.ui.boxes.empty());
    } else {
      EXPECT_THAT(rig.ui.boxes,
                  ElementsAre("TELMIRA(531) Cannot read the current directory: Permission denied"));
    }
    EXPECT_FALSE(hooks.translit);
  }
}

TEST(VersionIsNewer, RefusesOnlyWhenTheFirstThreePartsAreAtLeastTheHostsAndTheFourthGreater) {
  struct Row {
    const char* host;
    const char* required;
    bool refused;
  };
  const Row rows[] = {
      {"1.0.7.19", "", false},
      {"1.0.7.19", "1.0.7.19", false},
      {"1.0.7.19", "1.0.7.20", true},
      {"1.0.7.19", "1.0.7.18", false},
      {"1.0.7.19", "2.0.0.0", false},
      {"1.0.7.19", "1.0.8.0", false},  // the rule looks no further
      {"1.0.7.19", "1.0.8.20", true},
      {"1.0.7.19", "9.9.9.99", true},
      {"1.0.7.19", "0.0.0.99", false},  // the host's first part is greater: accepted at once
      {"1.0.7.19", "x.y.z.w", false},
      {"1.0.7.19", "1.0.7.2x", false},
      {"", "0.0.0.1", true},
      {"", "0.0.0.0", false},
      {"", "1", true},  // no "." anywhere: the three parts read 0 and the whole text is the fourth
      {"", "-1.0.0.1", false},  // a negative part before: the empty host's 0 is greater
      {"1.0.7.19", "1.0.7.+20", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VersionIsNewer(row.host, row.required), row.refused)
        << row.host << " vs " << row.required;
  }
}

TEST(PlugInNames, FolderTextsExtensionsAndCaseBlindNames) {
  EXPECT_EQ(PlugInFolderText("/w", '/'), "/w/");
  EXPECT_EQ(PlugInFolderText("/", '/'), "/");
  EXPECT_EQ(PlugInFolderText("", '/'), "");
  EXPECT_EQ(PlugInFolderText("C:\\\\Dir", '\\'), "C:\\Dir\\");
  EXPECT_EQ(PlugInFolderText("C:\\", '\\'), "C:\\");
  EXPECT_TRUE(HasPlugInExtension("x.PLG"));
  EXPECT_TRUE(HasPlugInExtension("y.pLg"));
  EXPECT_FALSE(HasPlugInExtension("y.plg.bak"));
  EXPECT_FALSE(HasPlugInExtension("plg"));
  EXPECT_TRUE(SamePlugInName("/w/\xC0\xE1.plg", "/W/\xE0\xC1.PLG"));  // Cyrillic A and B
  EXPECT_TRUE(SamePlugInName("\xA8", "\xB8"));                        // Yo
  EXPECT_FALSE(SamePlugInName("/w/a.plg", "/w/a.plg "));
  EXPECT_EQ(ChangeFileExt("/opt/telmira/telmira", ".log"), "/opt/telmira/telmira.log");
  EXPECT_EQ(ChangeFileExt("C:\\P.Q\\TELMIRA.EXE", ".log"), "C:\\P.Q\\TELMIRA.log");
}

// ---- The host callbacks ----

TEST(HostSendCommand, AnswersTheTrimmedAnswerOrTheErrorTextOrNull) {
  struct Row {
    const char* name;
    bool failed;
    const char* answer;
    const char* error;
    bool throws;
    const char* result;  // null: null
    const char* lastErrorAfter;
  };
  const Row rows[] = {
      {"ok", false, "+CSQ: 21,99 OK", "", false, "+CSQ: 21,99 OK", ""},
      {"error answer", true, "ERROR", "", false, nullptr, ""},
      {"time-out", true, "", "", false, nullptr, ""},
      {"port error", true, "", "COM3: Error reopening Port", false, "COM3: Error reopening Port",
       "COM3: Error reopening Port"},
      {"no answer yet (emulation)", false, "", "", false, nullptr, ""},
      {"raises", false, "", "", true, nullptr, "TELMIRA(86) port gone"},
  };
  for (const Row& row : rows) {
    HostRig rig;
    rig.program.onCommand = [&](FakeProgram& p, const std::string&) {
      if (row.throws) throw std::runtime_error("port gone");
      p.failed = row.failed;
      p.lastAnswer = row.answer;
      p.lastError = row.error;
    };
    const char* result = rig.host->HostSendCommand("AT+CSQ\r");
    if (row.result == nullptr) {
      EXPECT_EQ(result, nullptr) << row.name;
    } else {
      ASSERT_NE(result, nullptr) << row.name;
      EXPECT_STREQ(result, row.result) << row.name;
    }
    EXPECT_EQ(rig.program.lastError, row.lastErrorAfter) << row.name;
    EXPECT_THAT(rig.program.commands, ElementsAre("AT+CSQ\r")) << row.name;
  }
  HostRig rig;
  EXPECT_EQ(rig.host->HostSendCommand(nullptr), nullptr);
  EXPECT_EQ(rig.program.lastError, "TELMIRA(86) no command text");
}

TEST(WriteErrorLog, WritesADatedCleanedLineAndFallsBackToTheProgramsLogWhenLogFileIsEmpty) {
  HostRig rig;
  rig.program.logFile = "";
  rig.host->WriteErrorLog("one\r\ntwo   three\n");
  EXPECT_EQ(rig.program.logFile, "/opt/telmira/telmira.log");  // kept for the rest of the run
  EXPECT_EQ(rig.files.content["/opt/telmira/telmira.log"], "05.03.24 14:07:09\tone two three \r\n");
  rig.host->WriteErrorLog("again");
  EXPECT_EQ(rig.LogTexts("/opt/telmira/telmira.log").size(), 2u);
  EXPECT_TRUE(rig.ui.boxes.empty());

  rig.files.appendFails = true;
  rig.program.quiet = true;  // shown all the same
  rig.host->WriteErrorLog("lost");
  EXPECT_THAT(rig.ui.boxes, ElementsAre("Open Error Log-file: /opt/telmira/telmira.log"));
}

TEST(HostWriteFile, ReplacesTheFileIgnoresAnEmptyNameAndLogsAFailure) {
  HostRig rig;
  rig.files.content["/w/out.txt"] = "old content that is longer";
  rig.host->HostWriteFile("/w/out.txt", "new");
  EXPECT_EQ(rig.files.content["/w/out.txt"], "new");
  rig.host->HostWriteFile("", "x");
  rig.host->HostWriteFile(nullptr, "x");
  EXPECT_EQ(rig.files.content.size(), 1u);
  rig.files.replaceFails = true;
  rig.host->HostWriteFile("/ro/out.txt", "x");
  EXPECT_THAT(rig.LogTexts(), ElementsAre("Error Open the file: /ro/out.txt"));
}

TEST(SetRetResult, StoresTheTextAndLogsANullAddress) {
  HostRig rig;
  rig.host->SetRetResult("result");
  EXPECT_EQ(rig.host->PlugInResult(), "result");
  rig.host->SetRetResult(nullptr);
  EXPECT_EQ(rig.host->PlugInResult(), "result");
  EXPECT_THAT(rig.LogTexts(), ElementsAre("Error in SetRetResult: no text (null address)"));
}

TEST(HostMessageDlg, PassesTheLowBytesAndReturnsTheAnswer) {
  HostRig rig;
  rig.ui.answer = 2;
  EXPECT_EQ(rig.host->HostMessageDlg("Go on?", 0x103, 0x70D), 2);
  EXPECT_THAT(rig.ui.dialogs, ElementsAre(std::vector<int>{3, 13}));
}

}  // namespace
}  // namespace telmira::testing
