// The platform layers of the plug-in host (dlopen, the folder walk) and the host on them, with
// real plug-ins in folder trees the tests build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/dynamic_library.h"
#include "platform/plugin_folder.h"
#include "tests/plugins/host_fakes.h"
#include "tests/support/process.h"

namespace telmira::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The folder is a macro that must be defined when this test is compiled; "fixture_x" becomes
// fixture_x.plg inside it.
fs::path Fixture(const std::string& name) {
  return fs::path(TELMIRA_PLUGIN_FIXTURES) / (name + ".plg");
}
fs::path Example(const std::string& name) {
  return fs::path(TELMIRA_PLUGIN_EXAMPLES) / (name + ".plg");
}

void Put(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The pointer leads into the caller's vector and is valid while that vector lives unchanged. It is
// null when the name is absent, so callers assert on it before reading fields.
const platform::FolderEntry* Named(const std::vector<platform::FolderEntry>& entries,
                                   const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

TEST(PlugInFoldersOnPosix, ListsEverythingWithOwnerModeAndTheTargetsOfLinks) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  WriteFile(dir / "file.plg", "x");
  // Set explicitly, so the umask has no say in the mode that is checked below. 0646 gives others
  // the right to write.
  fs::permissions(dir / "file.plg", fs::perms(0646));
  fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");
  // The target is never created, which gives List an entry whose attributes cannot be read.
  fs::create_symlink(dir / "missing", dir / "dangling.plg");
  auto folders = platform::MakeSystemPlugInFolders();

  // The folder is passed with a trailing slash here and without one for "sub" below, so both
  // spellings are covered.
  auto top = folders->List(dir.path().string() + "/");
  ASSERT_TRUE(top.ok()) << top.error().message;
  EXPECT_NE(Named(top.value(), "."), nullptr);
  EXPECT_NE(Named(top.value(), ".."), nullptr);
  const auto* file = Named(top.value(), "file.plg");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->examined);
  EXPECT_FALSE(file->isFolder);
  EXPECT_EQ(file->mode & 0777, 0646u);
  // New files belong to the effective user, hence geteuid and not getuid.
  EXPECT_EQ(file->ownerId, static_cast<std::uint32_t>(geteuid()));
  // The file is the current user's own, so the problem expected here comes from the write bit for
  // others in 0646.
  EXPECT_TRUE(platform::TrustProblem(*file, folders->CurrentUser()).has_value());
  const auto* dangling = Named(top.value(), "dangling.plg");
  ASSERT_NE(dangling, nullptr);
  EXPECT_TRUE(dangling->isSymbolicLink);
  EXPECT_FALSE(dangling->examined);

  auto sub = folders->List((dir / "sub").string());
  ASSERT_TRUE(sub.ok());
  const auto* loop = Named(sub.value(), "loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->isSymbolicLink);
  EXPECT_TRUE(loop->isFolder);
  platform::FolderEntry self = folders->Examine(dir.path().string());
  // Device and file number together identify a folder. The link has to report the pair of its
  // target, not its own, because that is what lets a walk notice that sub/loop leads back to the
  // top folder.
  EXPECT_EQ(loop->device, self.device);
  EXPECT_EQ(loop->fileNumber, self.fileNumber);

  EXPECT_FALSE(folders->List((dir / "nowhere").string()).ok());
  auto cwd = folders->CurrentDirectory();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(cwd.value(), fs::current_path().string());
}

TEST(DynamicLibrariesOnPosix, LoadsFindsExportsAndReportsTheLoadersText) {
  auto libraries = platform::MakeSystemDynamicLibraries();
  auto x = libraries->Load(Fixture("fixture_x").string());
  ASSERT_TRUE(x.ok()) << x.error().message;
  EXPECT_NE(libraries->FindExport(x.value(), "PlgInit"), nullptr);
  EXPECT_NE(libraries->FindExport(x.value(), "PlgDestroy"), nullptr);
  EXPECT_EQ(libraries->FindExport(x.value(), "Nothing"), nullptr);
  libraries->Release(x.value());

  auto noinit = libraries->Load(Fixture("fixture_noinit").string());
  ASSERT_TRUE(noinit.ok());
  EXPECT_EQ(libraries->FindExport(noinit.value(), "PlgInit"), nullptr);
  libraries->Release(noinit.value());

  TempDir dir;
  // The file exists and can be read, so the load fails because of its content and not because of a
  // missing path.
  WriteFile(dir / "text.plg", "not a library");
  auto bad = libraries->Load((dir / "text.plg").string());
  ASSERT_FALSE(bad.ok());
  // The wording is the loader's own and differs between systems, so the test asks only that there
  // is some.
  EXPECT_FALSE(bad.error().message.empty());
}

// The host on the real platform, with a fake program (no modem) and fake boxes.
struct RealRig {
  // Declaration order matters: `host` refers to the other members and comes last, so it is built
  // after them and destroyed before them. Files are real here, so a test sets program.logFile to a
  // temporary path before it uses the host.
  std::unique_ptr<platform::DynamicLibraries> libraries = platform::MakeSystemDynamicLibraries();
  std::unique_ptr<platform::PlugInFolders> folders = platform::MakeSystemPlugInFolders();
  std::unique_ptr<platform::Files> files = platform::MakeSystemFiles();
  std::unique_ptr<platform::Clock> clock = platform::MakeSystemClock();
  FakeUi ui;
  FakeProgram program;
  TPlugInHost host{program, PlugInPlatform{*libraries, *folders, *files, *clock, ui}, "1.0.7.19"};

  // Returns the log's lines without their date column, read from the real file. It uses the
  // current program.logFile, so that path must not change between writing and reading.
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    std::string text = ReadFile(program.logFile);
    std::size_t start = 0;
    while (start < text.size()) {
      // The system's files end log lines with LF (UTF-8 on Linux).
      std::size_t end = text.find('\n', start);
      // A last line without LF still counts; it ends where the text ends.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Without a tab find returns npos, and npos + 1 wraps to 0, so such a line is kept whole.
      out.push_back(line.substr(line.find('\t') + 1));
      start = end + 1;
    }
    return out;
  }
};

TEST(PlugInHostOnPosix, SearchesARealTreeWithItsRulesAndSafetyChecks) {
  TempDir dir;
  TempDir logs;
  const fs::path w = dir.path();
  // The upper-case extension checks that ".plg" is matched regardless of case.
  Put(Fixture("fixture_x"), w / "x.PLG");
  Put(Fixture("fixture_y"), w / "sub" / "y.plg");
  // A name that is nothing but the extension, and below it a plug-in inside a dot folder: neither
  // may appear among the loaded ones.
  Put(Fixture("fixture_x"), w / ".plg");
  Put(Fixture("fixture_x"), w / ".dot" / "hidden.plg");
  Put(Fixture("fixture_noinit"), w / "noinit.plg");
  Put(Fixture("fixture_silent"), w / "silent.plg");
  Put(Fixture("fixture_newer"), w / "newer.plg");
  Put(Fixture("fixture_y"), w / "world.plg");
  fs::permissions(w / "world.plg", fs::perms(0646));
  Put(Fixture("fixture_y"), w / "open" / "inside.plg");
  // The file inside stays as it was copied; the refusal expected below blames the open folder
  // around it.
  fs::permissions(w / "open", fs::perms(0777));
  WriteFile(w / "notes.txt", "not a plug-in");
  WriteFile(w / "fake.plg", "not a library");
  // Leads from sub back to the top. A walk that followed it blindly would meet the same plug-ins
  // again, and the exact list of names below would not match.
  fs::create_directory_symlink(w, w / "sub" / "loop");
  RealRig rig;
  rig.program.logFile = (logs / "telmira.log").string();

  rig.host.LoadPlugIns(w.string(), true);

  std::vector<std::string> names;
  for (const auto& item : rig.host.LoadedPlugIns()) names.push_back(item->FileName);
  const std::string top = w.string() + "/";
  EXPECT_THAT(names, UnorderedElementsAre(top + "x.PLG", top + "sub/y.plg", top + "silent.plg"));
  std::vector<std::string> log = rig.Log();
  // The order of the PlgInit lines is the order of the list (the file system's order).
  std::vector<std::string> inits;
  for (const auto& line : log) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (line.rfind("PlgInit ", 0) == 0) inits.push_back(line);
  }
  std::vector<std::string> expectedInits;
  for (const auto& name : names) {
    // Builds the expected line from the loaded path: "x.PLG" has the stem "x" and gives "PlgInit x
    // one=1 dir=" plus the top folder. The directory is the top folder for sub/y.plg too, not the
    // folder the file lies in.
    std::string base = fs::path(name).stem().string();
    std::transform(base.begin(), base.end(), base.begin(), ::tolower);
    expectedInits.push_back("PlgInit " + base + " one=1 dir=" + w.string());
  }
  // newer.plg ran its PlgInit too before it was refused.
  inits.erase(std::remove(inits.begin(), inits.end(), "PlgInit newer one=1 dir=" + w.string()),
              inits.end());
  EXPECT_EQ(inits, expectedInits);
  // A superset check, because the log also holds the PlgInit lines and the order of the errors
  // follows the file system.
  EXPECT_THAT(log,
              ::testing::IsSupersetOf(
                  {"Load PlugIn Error: Not Exist the procedure \"PlgInit\" in PlugIn file: " + top +
                       "noinit.plg",
                   "Load PlugIn Error: Incompatible Version of PlugIn: " + top + "newer.plg",
                   "Load PlugIn Error: Cannot load PlugIn file: " + top + "fake.plg",
                   "Load PlugIn Error: Unsafe PlugIn file, not loaded: " + top +
                       "world.plg (the file is writable by others)",
                   "Load PlugIn Error: Unsafe PlugIn file, not loaded: " + top +
                       "open/inside.plg (the folder " + top + "open/ is writable by others)"}));
  // Plug-ins in dot folders are passed over silently: even a refusal that names hidden.plg would
  // fail here.
  for (const auto& line : log) EXPECT_THAT(line, ::testing::Not(HasSubstr("hidden")));
  const auto& loaded = rig.host.LoadedPlugIns();
  for (const auto& item : loaded) {
    if (item->FileName == top + "x.PLG") {
      // The version given to the host's constructor comes back in the description, which shows
      // that it reached the plug-in.
      EXPECT_EQ(item->Description, "X plug-in|1.0.7.19");
    }
  }
}

// cp1251: "Щука Жанна Юлия ЖУК" (pike, Zhanna, Julia, BEETLE).
constexpr const char* kCyrillic =
    "\xD9\xF3\xEA\xE0 \xC6\xE0\xED\xED\xE0 \xDE\xEB\xE8\xFF \xC6\xD3\xCA";

TEST(ExamplePlugIns, PassportTransliterationAndJsonLogTakeOver) {
  TempDir dir;
  TempDir logs;
  Put(Example("passport_translit"), dir / "passport_translit.plg");
  Put(Example("json_log"), dir / "json_log.plg");
  const std::string json = (logs / "log.jsonl").string();
  // Has to be set before the plug-in starts. It is removed again before the hook is called, so the
  // check of the JSON file also needs the plug-in to have kept the path.
  setenv("TELMIRA_JSON_LOG", json.c_str(), 1);
  RealRig rig;
  rig.program.logFile = (logs / "telmira.log").string();
  // Spelled in capitals while the file on disk is in lower case: the host must match the
  // configured path without regard to case.
  rig.program.ini["PlugIns/Translit"] = (dir / "PASSPORT_TRANSLIT.PLG").string();
  rig.program.ini["PlugIns/SaveLogFile"] = (dir / "json_log.plg").string();
  // PlugInStartUp is given no folder, so the folder with the plug-ins is made the current
  // directory first. The directory belongs to the whole process, so the test leaves it again
  // straight afterwards.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  PlugInHooks hooks;
  rig.host.PlugInStartUp(hooks);
  ASSERT_EQ(chdir("/"), 0);
  unsetenv("TELMIRA_JSON_LOG");

  ASSERT_TRUE(hooks.translit);
  // One letter may become several: the first gives "Shch", and "Iuliia" comes from four letters.
  // In the all-capitals word the result is capitals throughout, "ZHUK" and not "ZhUK".
  EXPECT_EQ(hooks.translit(kCyrillic), std::optional<std::string>("Shchuka Zhanna Iuliia ZHUK"));
  ASSERT_TRUE(hooks.saveLogFile);
  // True means the plug-in has taken the line over. The closing quote and backslash are there to
  // exercise JSON escaping.
  EXPECT_TRUE(
      hooks.saveLogFile(std::string("05.03.24 14:07:09\tMessage: \"") + kCyrillic + "\"\\"));
  // The tab separates "time" from "text" and disappears. Quotes and the backslash gain a
  // backslash, and cp1251 becomes UTF-8: the first letter goes from D9 to D0 A9.
  EXPECT_EQ(
      ReadFile(json),
      "{\"time\":\"05.03.24 14:07:09\",\"text\":\"Message: \\\"\xD0\xA9\xD1\x83\xD0\xBA\xD0\xB0 "
      "\xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0 \xD0\xAE\xD0\xBB\xD0\xB8\xD1\x8F "
      "\xD0\x96\xD0\xA3\xD0\x9A\\\"\\\\\"}\n");
  EXPECT_FALSE(fs::exists(rig.program.logFile));  // nothing went to the program's own log
}

TEST(ExamplePlugIns, SignalQualityAsksTheModemAndWritesTheAnswer) {
  for (bool answered : {true, false}) {
    TempDir dir;
    TempDir logs;
    Put(Example("signal_quality"), dir / "signal_quality.plg");
    RealRig rig;
    rig.program.logFile = (logs / "telmira.log").string();
    // Installed before LoadPlugIns, because the plug-in sends its command while it is being
    // loaded.
    rig.program.onCommand = [answered](FakeProgram& p, const std::string&) {
      p.failed = !answered;
      p.lastAnswer = answered ? "+CSQ: 21,99\r\n\r\nOK" : "ERROR";
    };
    rig.host.LoadPlugIns(dir.path().string(), true);
    EXPECT_THAT(rig.program.commands, ElementsAre("AT+CSQ\r"));
    // The line breaks in the answer collapse to one space before OK. The level is -113 + 2 * 21 =
    // -71 dBm.
    const std::string expected = answered ? "Signal quality: +CSQ: 21,99 OK (-71 dBm)"
                                          : "Signal quality: no answer from the modem";
    EXPECT_THAT(rig.Log(), ElementsAre(expected));
    // The plug-in writes its file into the folder that was passed to LoadPlugIns, with the same
    // text as the log line plus LF.
    EXPECT_EQ(ReadFile(dir / "signal-quality.txt"), expected + "\n");
  }
}

}  // namespace
}  // namespace telmira::testing
