// The built telmira with real plug-ins in folder trees made by the test: the search and its
// refusals, the safety rules, both take-overs, and HostSendCommand against the simulated modem.
// Each run has its own copy of the program (its INI file lies beside it) and its own HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace telmira::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path Fixture(const std::string& name) {
  return fs::path(TELMIRA_LIB_DIR) / "plugin-fixtures" / (name + ".plg");
}
fs::path Example(const std::string& name) {
  return fs::path(TELMIRA_LIB_DIR) / "plugins" / (name + ".plg");
}

void Put(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A program copy in bin/, the plug-in tree in w/, a home of its own.
struct Installation {
  TempDir root;
  fs::path bin = root / "bin";
  fs::path w = root / "w";
  fs::path log = root / "telmira.log";

  Installation() {
    fs::create_directories(bin);
    fs::create_directories(w);
    fs::create_directories(root / "home");
    fs::copy_file(BuiltProgram("telmira"), bin / "telmira");
  }
  void Ini(const std::string& text) { WriteFile(bin / "telmira.INI", text); }
  ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProcessOptions options;
    options.workingDir = w;
    env["HOME"] = (root / "home").string();
    env.erase("XDG_CONFIG_HOME");
    options.unsetEnv = {"XDG_CONFIG_HOME"};
    options.env = env;
    return RunProcess(bin / "telmira", args, options);
  }
  std::string Log() const { return fs::exists(log) ? ReadFile(log) : ""; }
};

const std::vector<std::string> kEmulatedSend = {"-Q", "-E",           "emulation.txt",
                                                "-L", "+79261234567", "hello"};

std::vector<std::string> WithLog(const Installation& in, std::vector<std::string> args) {
  args.insert(args.begin(), {"-LF", in.log.string()});
  return args;
}

TEST(TelmiraPlugIns, TheSearchLoadsTheTreeAndLogsEveryRefusalWithItsReason) {
  Installation in;
  Put(Fixture("fixture_x"), in.w / "x.PLG");
  Put(Fixture("fixture_y"), in.w / "sub" / "y.plg");
  Put(Fixture("fixture_x"), in.w / ".plg");
  Put(Fixture("fixture_x"), in.w / ".dot" / "hidden.plg");
  Put(Fixture("fixture_noinit"), in.w / "noinit.plg");
  Put(Fixture("fixture_silent"), in.w / "silent.plg");
  Put(Fixture("fixture_newer"), in.w / "newer.plg");
  Put(Fixture("fixture_y"), in.w / "world.plg");
  fs::permissions(in.w / "world.plg", fs::perms(0646));
  fs::create_directory_symlink(in.w, in.w / "sub" / "loop");
  const std::string top = in.w.string() + "/";

  ProcessResult run = in.Run(WithLog(in, kEmulatedSend));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  const std::string log = in.Log();
  EXPECT_THAT(log, HasSubstr("\tPlgInit x one=1 dir=" + in.w.string() + "\n"));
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

TEST(TelmiraPlugIns, AStartFolderWritableByOthersLoadsNothing) {
  Installation in;
  Put(Fixture("fixture_x"), in.w / "x.plg");
  fs::permissions(in.w, fs::perms(0777));
  ProcessResult run = in.Run(WithLog(in, kEmulatedSend));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(in.Log(),
              HasSubstr("\tLoad PlugIn Error: Unsafe PlugIn file, not loaded: " + in.w.string() +
                        "/x.plg (the folder " + in.w.string() + "/ is writable by others)\n"));
  EXPECT_THAT(in.Log(), Not(HasSubstr("PlgInit x")));
}

TEST(TelmiraPlugIns, ASecondFileOfTheSameNameIsDestroyed) {
  Installation in;
  Put(Fixture("fixture_x"), in.w / "dup.plg");
  Put(Fixture("fixture_y"), in.w / "DUP.PLG");
  ProcessResult run = in.Run(WithLog(in, kEmulatedSend));
  EXPECT_EQ(run.exitCode, 200);
  // Whichever the file system lists second is the duplicate: its PlgDestroy runs, once.
  const bool xDestroyed = run.out.find("PlgDestroy x") != std::string::npos;
  const bool yDestroyed = run.out.find("PlgDestroy y") != std::string::npos;
  EXPECT_NE(xDestroyed, yDestroyed) << run.out;
}

// cp1251 "Щука Жанна" as the terminal types it (UTF-8).
const char* const kRussian =
    "\xD0\xA9\xD1\x83\xD0\xBA\xD0\xB0 \xD0\x96\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0";

TEST(TelmiraPlugIns, TransliterationAndLogWritingAreTakenOverByTheNamedPlugIns) {
  Installation in;
  Put(Example("passport_translit"), in.w / "sub" / "passport_translit.plg");
  Put(Example("json_log"), in.w / "json_log.plg");
  in.Ini("[PlugIns]\nTranslit=" + in.w.string() +
         "/SUB/Passport_Translit.plg\nSaveLogFile=" + in.w.string() + "/json_log.plg\n");
  ProcessResult run = in.Run(
      WithLog(in, {"-Q", "-D", "-T", "-E", "emulation.txt", "-L", "+79261234567", kRussian}));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  const std::string json = ReadFile(in.w / "telmira-log.jsonl");
  EXPECT_THAT(json, HasSubstr("\"text\":\"Message: Shchuka Zhanna"));
  EXPECT_THAT(json, HasSubstr("\"text\":\"Sent Message is successfully!\"}\n"));
  // Every line went to the plug-in: the program's own log holds none of them.
  EXPECT_THAT(in.Log(), Not(HasSubstr("Message:")));
  EXPECT_THAT(in.Log(), Not(HasSubstr("Sent Message")));
}

TEST(TelmiraPlugIns, ANameThatMatchesNoLoadedPlugInLeavesTheProgramsOwnTransliteration) {
  Installation in;
  Put(Example("passport_translit"), in.w / "passport_translit.plg");
  in.Ini("[PlugIns]\nTranslit=" + in.w.string() + "/other.plg\n");
  ProcessResult run =
      in.Run(WithLog(in, {"-Q", "-D", "-T", "-E", "emulation.txt", "+79261234567", kRussian}));
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  EXPECT_THAT(in.Log(), HasSubstr("\tMessage: "));
  EXPECT_THAT(in.Log(), Not(HasSubstr("Shchuka Zhanna")));
}

TEST(TelmiraPlugIns, WriteErrorLogWithoutALogFileWritesBesideTheProgramAndWriteLogFollows) {
  Installation in;
  Put(Fixture("fixture_x"), in.w / "x.plg");
  ProcessResult run = in.Run(kEmulatedSend);
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err;
  const std::string log = ReadFile(in.bin / "telmira.log");
  EXPECT_THAT(log, HasSubstr("\tPlgInit x one=1"));
  EXPECT_THAT(log, HasSubstr("\tSent Message is successfully!"));
}

TEST(TelmiraPlugIns, HostMessageDlgWithoutATerminalAnswersItsSafeDefault) {
  Installation in;
  Put(Fixture("fixture_ask"), in.w / "ask.plg");
  ProcessResult run = in.Run(WithLog(in, kEmulatedSend), {{"TELMIRA_ASK_DIALOG", "13"}});
  EXPECT_THAT(run.out, HasSubstr("Go on?"));
  EXPECT_THAT(run.out, HasSubstr("OK"));
  EXPECT_THAT(run.out, HasSubstr("Cancel"));
  EXPECT_THAT(in.Log(), HasSubstr("\tDIALOG -> 2\n"));
}

TEST(TelmiraPlugIns, HostSendCommandInEmulationGoesToTheEmulationFileAndAnswersNull) {
  Installation in;
  Put(Fixture("fixture_ask"), in.w / "ask.plg");
  ProcessResult run = in.Run(WithLog(in, kEmulatedSend), {{"TELMIRA_ASK", "AT+CSQ"}});
  EXPECT_EQ(run.exitCode, 200);
  EXPECT_THAT(in.Log(), HasSubstr("\tASK AT+CSQ -> (null)\n"));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(in.w)) {
    if (ReadFile(entry.path()).rfind("AT+CSQ\r", 0) == 0) found = true;
  }
  EXPECT_TRUE(found) << "the emulation file starts with the plug-in's command";
}

TEST(TelmiraPlugIns, HostSendCommandAsksTheSimulatedModem) {
  Installation in;
  Put(Fixture("fixture_ask"), in.w / "ask.plg");
  Put(Example("signal_quality"), in.w / "signal_quality.plg");
  WriteFile(in.w / "answer.txt", "an older and much longer content that must disappear");
  BackgroundProcess modem(BuiltProgram("modemsim"), {});
  std::string first = modem.WaitForOutput("\n", std::chrono::seconds(20));
  std::string slave = first.substr(0, first.find('\n'));
  ASSERT_FALSE(slave.empty());
  ProcessResult run = in.Run(
      WithLog(in, {"-Q", "-P", slave, "-W", "60", "-L", "+79261234567", "hello"}),
      {{"TELMIRA_ASK", "AT+BOGUS|AT+CSQ"}, {"TELMIRA_ASK_FILE", (in.w / "answer.txt").string()}});
  EXPECT_EQ(run.exitCode, 200) << run.out << run.err << in.Log();
  const std::string log = in.Log();
  EXPECT_THAT(log, HasSubstr("\tASK AT+BOGUS -> (null)\n"));  // "ERROR" gives null
  EXPECT_THAT(log, HasSubstr("+CSQ: 20,99 OK\n"));
  EXPECT_THAT(log, HasSubstr("Signal quality: "));
  EXPECT_THAT(log, HasSubstr("(-73 dBm)"));
  const std::string answer = ReadFile(in.w / "answer.txt");
  EXPECT_THAT(answer, HasSubstr("+CSQ: 20,99"));
  EXPECT_THAT(answer, Not(HasSubstr("older")));
  EXPECT_THAT(ReadFile(in.w / "signal-quality.txt"), HasSubstr("(-73 dBm)\n"));
  modem.Signal(15);
  modem.Wait(std::chrono::seconds(20));
}

}  // namespace
}  // namespace telmira::testing
