// The built telmira with real plug-ins in folder trees made by the test, from its sandbox: the
// take-overs, the host callbacks and HostSendCommand against the simulated modem as one table for
// the native program (with plug-ins built for it) and telmira.exe under Wine (with plug-ins built
// by mingw-w64 from the plug-in header alone); the search and its POSIX safety rules natively.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace telmira::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

void Put(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

fs::path LogOf(const TelmiraSandbox& sandbox) { return sandbox.root() / "telmira.log"; }

std::string LogText(const TelmiraSandbox& sandbox) {
  return fs::exists(LogOf(sandbox)) ? ReadFile(LogOf(sandbox)) : "";
}

// The run logs into the sandbox's telmira.log (outside the plug-in tree).
std::vector<std::string> WithLog(const TelmiraSandbox& sandbox, std::vector<std::string> args) {
  args.insert(args.begin(), {"-LF", sandbox.PathArg(LogOf(sandbox))});
  return args;
}

const std::vector<std::string> kEmulatedSend = {"-Q", "-E",           "emulation.txt",
                                                "-L", "+79261234567", "hello"};

// cp1251 "Щука Жанна" as the terminal types it (UTF-8).
const char* const kRussian =
    "\xD0\xA9\xD1\x83\xD0\xBA\xD0\xB0 \xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0";

class TelmiraPlugIns : public EndToEnd {
 protected:
  fs::path Example(const std::string& name) { return sandbox().BuiltPlugIn("plugins", name); }
  fs::path Fixture(const std::string& name) {
    return sandbox().BuiltPlugIn("plugin-fixtures", name);
  }
  fs::path W() { return sandbox().workDir(); }
  // A path inside the plug-in tree as the program names it.
  std::string InTree(const std::string& relative) {
    std::string path = sandbox().PathArg(W());
    for (char c : relative) path.push_back(c == '/' ? sandbox().Separator() : c);
    return path;
  }
};

TEST_P(TelmiraPlugIns, TransliterationAndLogWritingAreTakenOverByTheNamedPlugIns) {
  Put(Example("passport_translit"), W() / "sub" / "passport_translit.plg");
  Put(Example("json_log"), W() / "json_log.plg");
  sandbox().WriteIni("[PlugIns]\nTranslit=" + InTree("/SUB/Passport_Translit.plg") +
                     "\nSaveLogFile=" + InTree("/json_log.plg") + "\n");
  ProcessResult run = sandbox().Run(WithLog(
      sandbox(), {"-Q", "-D", "-T", "-E", "emulation.txt", "-L", "+79261234567", kRussian}));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  const std::string json = sandbox().Work("telmira-log.jsonl");
  EXPECT_THAT(json, HasSubstr("\"text\":\"Message: Shchuka Zhanna"));
  EXPECT_THAT(json, HasSubstr("\"text\":\"Sent Message is successfully! (+79261234567)\"}\n"));
  // Every line went to the plug-in: the program's own log holds none of them.
  EXPECT_THAT(LogText(sandbox()), Not(HasSubstr("Message:")));
  EXPECT_THAT(LogText(sandbox()), Not(HasSubstr("Sent Message")));
  // The transliterated text is what was sent: "Shchuka Zhanna" in 7-bit.
  EXPECT_THAT(sandbox().Work(sandbox().NameAsKept("emulation.txt")), HasSubstr("0000A70E"));
}

TEST_P(TelmiraPlugIns, ANameThatMatchesNoLoadedPlugInLeavesTheProgramsOwnTransliteration) {
  Put(Example("passport_translit"), W() / "passport_translit.plg");
  sandbox().WriteIni("[PlugIns]\nTranslit=" + InTree("/other.plg") + "\n");
  ProcessResult run = sandbox().Run(
      WithLog(sandbox(), {"-Q", "-D", "-T", "-E", "emulation.txt", "+79261234567", kRussian}));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(LogText(sandbox()), HasSubstr("\tMessage: "));
  EXPECT_THAT(LogText(sandbox()), Not(HasSubstr("Shchuka Zhanna")));
}

TEST_P(TelmiraPlugIns, HostMessageDlgThatNobodyCanAnswerGivesItsSafeDefault) {
  Put(Fixture("fixture_ask"), W() / "ask.plg");
  ProcessResult run =
      sandbox().Run(WithLog(sandbox(), kEmulatedSend), {{"TELMIRA_ASK_DIALOG", "13"}});
  if (sandbox().BoxesOnStandardOutput()) {
    EXPECT_THAT(run.out, HasSubstr("Go on?"));
    EXPECT_THAT(run.out, HasSubstr("OK"));
    EXPECT_THAT(run.out, HasSubstr("Cancel"));
  }
  EXPECT_THAT(LogText(sandbox()), HasSubstr("\tDIALOG -> 2" + sandbox().LogEnd()));
}

TEST_P(TelmiraPlugIns, HooksThatRaiseStructuredExceptionsAreContained) {
  if (!wine()) GTEST_SKIP() << "structured exceptions are Windows's";
  Put(Fixture("fixture_raising"), W() / "raising.plg");
  sandbox().WriteIni("[PlugIns]\nTranslit=" + InTree("/raising.plg") +
                     "\nSaveLogFile=" + InTree("/raising.plg") + "\n");
  ProcessResult run = sandbox().Run(WithLog(
      sandbox(), {"-Q", "-D", "-T", "-E", "emulation.txt", "-L", "+79261234567", kRussian}));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  // The log hook raised for every line, so the program wrote each itself.
  EXPECT_THAT(LogText(sandbox()),
              HasSubstr("\tSent Message is successfully! (+79261234567)" + sandbox().LogEnd()));
  // The transliteration hook raised: the message went untransliterated, as UCS2.
  EXPECT_THAT(sandbox().Work("EMULATION.TXT"),
              HasSubstr("0008A71404290443043A043000A004160430043D043D0430\x1A"));

  // Raised out of PlgInit: logged, the plug-in listed without hooks, the run goes on.
  fs::remove(LogOf(sandbox()));
  run = sandbox().Run(WithLog(sandbox(), kEmulatedSend), {{"TELMIRA_RAISE_IN_INIT", "1"}});
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(
      LogText(sandbox()),
      HasSubstr("\tLoad PlugIn Error: an exception was raised in PlgInit" + sandbox().LogEnd()));
  EXPECT_THAT(LogText(sandbox()),
              HasSubstr("\tSent Message is successfully! (+79261234567)" + sandbox().LogEnd()));
}

TEST_P(TelmiraPlugIns, HostMessageDlgShowsAnyButtonSetAndAnswersTheButtonPressed) {
  if (!wine()) GTEST_SKIP() << "the terminal dialog is tested in tests/platform";
  Put(Fixture("fixture_ask"), W() / "ask.plg");
  // Yes, No, Cancel, No to all, Yes to all: a set no message box has. Return presses the first.
  // -W 60: the prefix copy may still hold a shorter time limit of an earlier case.
  std::vector<std::string> args = WithLog(sandbox(), kEmulatedSend);
  args.insert(args.begin(), {"-W", "60"});
  ProcessResult run = sandbox().RunAnsweringBoxes(args, 1, {{"TELMIRA_ASK_DIALOG", "12"}});
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("box: Confirmation\n"));
  EXPECT_THAT(LogText(sandbox()), HasSubstr("\tDIALOG -> 6" + sandbox().LogEnd()));
}

TEST_P(TelmiraPlugIns, HostSendCommandInEmulationGoesToTheEmulationFileAndAnswersNull) {
  Put(Fixture("fixture_ask"), W() / "ask.plg");
  ProcessResult run = sandbox().Run(WithLog(sandbox(), kEmulatedSend), {{"TELMIRA_ASK", "AT+CSQ"}});
  EXPECT_EQ(run.exitCode, 200);
  EXPECT_THAT(LogText(sandbox()), HasSubstr("\tASK AT+CSQ -> (null)" + sandbox().LogEnd()));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(W())) {
    if (ReadFile(entry.path()).rfind("AT+CSQ\r", 0) == 0) found = true;
  }
  EXPECT_TRUE(found) << "the emulation file starts with the plug-in's command";
}

TEST_P(TelmiraPlugIns, HostSendCommandAsksTheSimulatedModem) {
  Put(Fixture("fixture_ask"), W() / "ask.plg");
  Put(Example("signal_quality"), W() / "signal_quality.plg");
  WriteFile(W() / "answer.txt", "an older and much longer content that must disappear");
  BackgroundProcess modem(BuiltProgram("modemsim"), {});
  std::string first = modem.WaitForOutput("\n", std::chrono::seconds(20));
  std::string slave = first.substr(0, first.find('\n'));
  ASSERT_FALSE(slave.empty());
  ProcessResult run = sandbox().Run(WithLog(sandbox(), {"-Q", "-P", sandbox().PortFor(slave), "-W",
                                                        "60", "-L", "+79261234567", "hello"}),
                                    {{"TELMIRA_ASK", "AT+BOGUS|AT+CSQ"},
                                     {"TELMIRA_ASK_FILE", sandbox().PathArg(W() / "answer.txt")}});
  const std::string log = LogText(sandbox());
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err << log;
  EXPECT_THAT(log,
              HasSubstr("\tASK AT+BOGUS -> (null)" + sandbox().LogEnd()));  // "ERROR" gives null
  EXPECT_THAT(log, HasSubstr("+CSQ: 20,99 OK" + sandbox().LogEnd()));
  EXPECT_THAT(log, HasSubstr("Signal quality: "));
  EXPECT_THAT(log, HasSubstr("(-73 dBm)"));
  const std::string answer = ReadFile(W() / "answer.txt");
  EXPECT_THAT(answer, HasSubstr("+CSQ: 20,99"));
  EXPECT_THAT(answer, Not(HasSubstr("older")));
  EXPECT_THAT(ReadFile(W() / "signal-quality.txt"), HasSubstr("(-73 dBm)\n"));
  modem.Signal(15);
  modem.Wait(std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(Builds, TelmiraPlugIns, ::testing::ValuesIn(kBuilds), BuildParamName);

// ---- The search and the POSIX trust rules (owners and permission bits), natively ----

fs::path NativeFixture(const std::string& name) {
  return fs::path(TELMIRA_LIB_DIR) / "plugin-fixtures" / (name + ".plg");
}

TEST(TelmiraNativePlugIns, TheSearchLoadsTheTreeAndLogsEveryRefusalWithItsReason) {
  TelmiraSandbox sandbox(Build::kNative);
  const fs::path w = sandbox.workDir();
  Put(NativeFixture("fixture_x"), w / "x.PLG");
  Put(NativeFixture("fixture_y"), w / "sub" / "y.plg");
  Put(NativeFixture("fixture_x"), w / ".plg");
  Put(NativeFixture("fixture_x"), w / ".dot" / "hidden.plg");
  Put(NativeFixture("fixture_noinit"), w / "noinit.plg");
  Put(NativeFixture("fixture_silent"), w / "silent.plg");
  Put(NativeFixture("fixture_newer"), w / "newer.plg");
  Put(NativeFixture("fixture_y"), w / "world.plg");
  fs::permissions(w / "world.plg", fs::perms(0646));
  fs::create_directory_symlink(w, w / "sub" / "loop");
  const std::string top = w.string() + "/";

  ProcessResult run = sandbox.Run(WithLog(sandbox, kEmulatedSend));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  const std::string log = LogText(sandbox);
  EXPECT_THAT(log, HasSubstr("\tPlgInit x one=1 dir=" + w.string() + "\n"));
  EXPECT_THAT(log, HasSubstr("\tPlgInit y one=1 dir="));
  EXPECT_THAT(log, HasSubstr("\tPlgInit silent one=1"));
  EXPECT_THAT(
      log, HasSubstr("\tLoad PlugIn Error: Not Exist the procedure \"PlgInit\" in PlugIn file: " +
                     top + "noinit.plg\n"));
  EXPECT_THAT(log, HasSubstr("\tLoad PlugIn Error: Incompatible Version of PlugIn: " + top +
                             "newer.plg\n"));
  EXPECT_THAT(log, HasSubstr("\tLoad PlugIn Error: Unsafe PlugIn file, not loaded: " + top +
                             "world.plg (the file is writable by others)\n"));
  EXPECT_THAT(log, Not(HasSubstr("hidden")));
  EXPECT_THAT(log, Not(HasSubstr("loop/")));  // the link back to the start is not followed
  EXPECT_THAT(log, Not(HasSubstr("PlgInit y one=1 dir=" + top + "sub")));
  std::size_t inits = 0;
  for (std::size_t at = log.find("\tPlgInit x "); at != std::string::npos;
       at = log.find("\tPlgInit x ", at + 1)) {
    ++inits;
  }
  EXPECT_EQ(inits, 1u);  // ".plg" and the dot folder were skipped
}

TEST(TelmiraNativePlugIns, AStartFolderWritableByOthersLoadsNothing) {
  TelmiraSandbox sandbox(Build::kNative);
  const fs::path w = sandbox.workDir();
  Put(NativeFixture("fixture_x"), w / "x.plg");
  fs::permissions(w, fs::perms(0777));
  ProcessResult run = sandbox.Run(WithLog(sandbox, kEmulatedSend));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(LogText(sandbox),
              HasSubstr("\tLoad PlugIn Error: Unsafe PlugIn file, not loaded: " + w.string() +
                        "/x.plg (the folder " + w.string() + "/ is writable by others)\n"));
  EXPECT_THAT(LogText(sandbox), Not(HasSubstr("PlgInit x")));
}

TEST(TelmiraNativePlugIns, ASecondFileOfTheSameNameIsDestroyed) {
  TelmiraSandbox sandbox(Build::kNative);
  Put(NativeFixture("fixture_x"), sandbox.workDir() / "dup.plg");
  Put(NativeFixture("fixture_y"), sandbox.workDir() / "DUP.PLG");
  ProcessResult run = sandbox.Run(WithLog(sandbox, kEmulatedSend));
  EXPECT_EQ(run.exitCode, 200);
  // Whichever the file system lists second is the duplicate: its PlgDestroy runs, once.
  const bool xDestroyed = run.out.find("PlgDestroy x") != std::string::npos;
  const bool yDestroyed = run.out.find("PlgDestroy y") != std::string::npos;
  EXPECT_NE(xDestroyed, yDestroyed) << run.out;
}

TEST(TelmiraNativePlugIns, WriteErrorLogWithoutALogFileWritesBesideTheProgramAndWriteLogFollows) {
  TelmiraSandbox sandbox(Build::kNative);
  Put(NativeFixture("fixture_x"), sandbox.workDir() / "x.plg");
  ProcessResult run = sandbox.Run(kEmulatedSend);
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(sandbox.Log(), HasSubstr("\tPlgInit x one=1"));
  EXPECT_THAT(sandbox.Log(), HasSubstr("\tSent Message is successfully!"));
}

}  // namespace
}  // namespace telmira::testing
