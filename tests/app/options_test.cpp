#include "app/Options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/UsageText.h"
#include "tests/support/fake_telmira_services.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace telmira {
namespace {

using testing::FakeTelmira;

std::vector<std::string> Args(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"/opt/telmira/telmira"};
  args.insert(args.end(), rest);
  return args;
}

TEST(StrToInt, PlatformRules) {
  struct Row {
    std::string text;
    std::optional<std::int32_t> value;
  };
  const Row rows[] = {
      {"9600", 9600},
      {"  42", 42},
      {"-7", -7},
      {"+7", 7},
      {"$1F", 31},
      {"x10", 16},
      {"0x10", 16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"9600x", std::nullopt},
      {"", std::nullopt},
      {"42 ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(StrToInt(row.text), row.value) << row.text;
}

TEST(ReadOptions, PortSpellingsAndWhatIsRemembered) {
  // The Windows build upper-cases the names; on POSIX they keep their case, and a COM name in any
  // case is remembered.
  for (bool keepCase : {false, true}) {
    for (auto spelling : {Args({"-p", "com3"}), Args({"/P", "COM3"}), Args({"-P", "com3"})}) {
      FakeTelmira t;
      t.ctx.namesKeepCase = keepCase;
      ReadOptions(t.ctx, spelling);
      std::string expected = keepCase ? spelling[2] : "COM3";
      EXPECT_EQ(t.ctx.state.ComPort, expected);
      EXPECT_EQ(t.settings.texts["COMPORT"], expected);
    }
    FakeTelmira unc;
    unc.ctx.namesKeepCase = keepCase;
    ReadOptions(unc.ctx, Args({"-P", "\\\\.\\com12", "-E", "Out.txt"}));
    EXPECT_EQ(unc.settings.texts["COMPORT"], keepCase ? "\\\\.\\com12" : "\\\\.\\COM12");
    EXPECT_EQ(unc.ctx.state.EmulationFile, keepCase ? "Out.txt" : "OUT.TXT");
  }
  FakeTelmira device;
  ReadOptions(device.ctx, Args({"-P", "/dev/ttyUSB0"}));
  EXPECT_EQ(device.ctx.state.ComPort, "/dev/ttyUSB0");
  EXPECT_FALSE(device.settings.exists);
}

TEST(ReadOptions, ValuesAndTheirDefaults) {
  FakeTelmira t;
  RunState& s = t.ctx.state;
  auto index = ReadOptions(
      t.ctx,
      Args({"-S",  "9600x", "-A",   "-5",     "-M",           "-Q",  "-e",   "out.txt", "-sc",
            "+7x", "-HD",   "0a0b", "-PD",    "-bd",          "-IH", "-F",   "-N",      "-T",
            "-L",  "-Z",    "-XYZ", "--long", "+79261234567", "-L",  "hello"}));
  // The options it does not know are told and skipped.
  EXPECT_EQ(t.ui.diagnostics,
            (std::vector<std::string>{"telmira: unknown option -Z, ignored",
                                      "telmira: unknown option -XYZ, ignored",
                                      "telmira: unknown option --long, ignored"}));
  EXPECT_EQ(index, 23u);  // the recipients argument; "-L hello" after it is message text
  EXPECT_EQ(s.BaudRate, 115200);
  EXPECT_EQ(t.settings.numbers["SPEED"], 115200u);
  EXPECT_EQ(s.PauseAfterSend, 60u);  // a negative pause counts as no number
  EXPECT_TRUE(s.MarkGiven);
  EXPECT_EQ(s.Mark, "-Q");
  EXPECT_FALSE(s.Quiet);
  EXPECT_TRUE(s.Emulating);
  EXPECT_EQ(s.EmulationFile, "out.txt");
  EXPECT_EQ(s.SmscNumber, "+7X");
  EXPECT_TRUE(s.HeaderGiven);
  EXPECT_EQ(s.UserHeader, "0A0B");
  EXPECT_TRUE(s.PduData && s.BinaryData && s.HeaderInData && s.Flash && s.SplitLong && s.Translit &&
              s.LogResults);
  EXPECT_FALSE(s.DebugLog);
}

TEST(ReadOptions, LastOptionWithoutValue) {
  FakeTelmira speed;
  EXPECT_EQ(ReadOptions(speed.ctx, Args({"-S"})), 2u);
  EXPECT_EQ(speed.settings.numbers["SPEED"], 115200u);
  FakeTelmira wait;
  ReadOptions(wait.ctx, Args({"-W"}));
  EXPECT_FALSE(wait.settings.exists);
  FakeTelmira logFile;
  ReadOptions(logFile.ctx, Args({"-LF"}));
  EXPECT_EQ(logFile.settings.texts.at("LOGFILE"), "");
  FakeTelmira port;
  ReadOptions(port.ctx, Args({"-P"}));
  EXPECT_FALSE(port.settings.exists);
}

TEST(ReadOptions, PauseLimits) {
  struct Row {
    std::string value;
    std::uint32_t pause;
  };
  const Row rows[] = {{"0", 0}, {"5", 5}, {"abc", 60}, {"-1", 60}, {"2147483647", 4294967}};
  for (const auto& row : rows) {
    FakeTelmira t;
    ReadOptions(t.ctx, Args({"-A", row.value}));
    EXPECT_EQ(t.ctx.state.PauseAfterSend, row.pause) << row.value;
  }
}

TEST(ReadOptions, TraceLinesDependOnOrder) {
  FakeTelmira late;
  ReadOptions(late.ctx, Args({"-P", "COM1", "-D", "-LF", "/l.log"}));
  EXPECT_TRUE(late.files.files.empty());  // LogFile was unknown when -P was read

  FakeTelmira early;
  ReadOptions(early.ctx, Args({"-LF", "/l.log", "-D", "-P", "COM1", "-S", "9600", "-A", "3"}));
  auto log = early.LogLines("/l.log");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "22.12.26 14:37:05\tCOM-port: COM1");
  EXPECT_EQ(log[1], "22.12.26 14:37:05\tSpeed: 9600");
  EXPECT_EQ(log[2], "22.12.26 14:37:05\tPause: 3 sec.");

  FakeTelmira shown;
  ReadOptions(shown.ctx, Args({"-DD", "-P", "COM1", "-LF", "x"}));
  EXPECT_EQ(shown.ui.messages, (std::vector<std::string>{"COM-port: COM1", "LOGFILE: x"}));
  EXPECT_TRUE(shown.files.files.empty());  // -DD alone writes no trace lines
}

TEST(RegistryBuffer, LongTextsAreNeitherStoredNorRead) {
  FakeTelmira t;
  std::string eighty(80, 'a'), eightyOne(81, 'b');
  ReadOptions(t.ctx, Args({"-LF", eighty}));
  EXPECT_EQ(t.settings.texts["LOGFILE"], eighty);
  ReadOptions(t.ctx, Args({"-LF", eightyOne}));
  EXPECT_EQ(t.settings.texts["LOGFILE"], eighty);  // the earlier value stays; nothing is cut
  EXPECT_EQ(t.ctx.state.LogFile, eightyOne);       // this run still uses the whole path

  t.settings.texts["LOGFILE"] = eightyOne;  // e.g. written by hand
  t.ctx.state = RunState{};
  t.ctx.unrememberedLogFile.clear();  // a later run without -LF
  LoadPersistedSettings(t.ctx);
  EXPECT_EQ(t.ctx.state.LogFile, "/opt/telmira/telmira.log");
}

TEST(LoadPersistedSettings, Precedence) {
  // No store yet: the ".log" path, the INI file untouched, ComPort and BaudRate as they are.
  FakeTelmira fresh;
  LoadPersistedSettings(fresh.ctx);
  EXPECT_EQ(fresh.ctx.state.LogFile, "/opt/telmira/telmira.log");
  EXPECT_EQ(fresh.ini.text, "");

  FakeTelmira stored;
  stored.settings.exists = true;
  stored.settings.texts = {{"LOGFILE", "/var/log/t.log"}, {"COMPORT", "com4"}};
  stored.settings.numbers = {{"SPEED", 9600}};
  stored.ctx.state.DebugLog = true;
  LoadPersistedSettings(stored.ctx);
  EXPECT_EQ(stored.ctx.state.LogFile, "/var/log/t.log");
  EXPECT_EQ(stored.ini.text, "[SETTINGS]\nLOGFILE=/var/log/t.log\n");
  EXPECT_EQ(stored.ctx.state.ComPort, "com4");  // as stored, not upper-cased again
  EXPECT_EQ(stored.ctx.state.BaudRate, 9600);
  EXPECT_EQ(stored.LogLines("/var/log/t.log"),
            std::vector<std::string>{"22.12.26 14:37:05\tTELMIRA v. 1.0.7.19"});

  FakeTelmira given;
  given.settings.exists = true;
  given.settings.texts = {{"COMPORT", "COM4"}};
  given.ctx.state.ComPort = "COM1";
  LoadPersistedSettings(given.ctx);
  EXPECT_EQ(given.ctx.state.ComPort, "COM1");
  EXPECT_EQ(given.ctx.state.LogFile, "/opt/telmira/telmira.log");  // no LOGFILE: the ".log" path
  EXPECT_EQ(given.ini.text, "[SETTINGS]\nLOGFILE=/opt/telmira/telmira.log\n");
}

TEST(OptionTable, EveryOptionIsReadInAnyCaseAndHasItsHelpLine) {
  std::string help = HelpText();
  for (const OptionSpec& option : OptionTable()) {
    std::string name = option.name;
    for (std::string spelling :
         {"-" + name, "/" + UpperCaseAscii(name), "-" + UpperCaseAscii(name)}) {
      EXPECT_EQ(FindOption(spelling), &option) << spelling;
    }
    std::string line = "\n  -" + UpperCaseAscii(name) + " ";
    if (option.valueName != nullptr) line += option.valueName;
    EXPECT_THAT(help, HasSubstr(line)) << name;
    // A value takes the next argument, an option without one does not.
    FakeTelmira t;
    EXPECT_EQ(ReadOptions(t.ctx, Args({"-" + name, "x", "+7"})), option.valueName ? 3u : 2u)
        << name;
  }
  for (const char* none : {"-", "-x", "-pp", "--p", "p", "-sca"})
    EXPECT_EQ(FindOption(none), nullptr) << none;
  EXPECT_THAT(help, HasSubstr("--version"));
  EXPECT_THAT(help, HasSubstr("/dev/ttyUSB0"));
  EXPECT_EQ(help.back(), '\n');
}

TEST(LoadWaitTimeout, TheGivenLimitHoldsForItsRunWhenItCannotBeRemembered) {
  FakeTelmira t;
  t.settings.readOnly = true;
  t.settings.exists = true;
  t.settings.numbers["WAIT"] = 300;  // remembered before the folder became read-only
  ReadOptions(t.ctx, Args({"-W", "2"}));
  EXPECT_EQ(t.settings.numbers["WAIT"], 300u);
  LoadWaitTimeout(t.ctx);
  EXPECT_EQ(t.ctx.state.WaitTimeout, 2u);
}

TEST(LoadWaitTimeout, DefaultAndStored) {
  FakeTelmira t;
  LoadWaitTimeout(t.ctx);
  EXPECT_EQ(t.ctx.state.WaitTimeout, 180u);
  t.settings.SetNumber("WAIT", 300);
  t.ctx.state.DebugShow = true;
  LoadWaitTimeout(t.ctx);
  EXPECT_EQ(t.ctx.state.WaitTimeout, 300u);
  EXPECT_EQ(t.ui.messages, std::vector<std::string>{"Wait Time: 300"});
}

TEST(ChangeFileExt, Cases) {
  EXPECT_EQ(ChangeFileExt("/opt/telmira", ".INI"), "/opt/telmira.INI");
  EXPECT_EQ(ChangeFileExt("/opt/tel.d/telmira", ".log"), "/opt/tel.d/telmira.log");
  EXPECT_EQ(ChangeFileExt("C:\\SMS\\TELMIRA.EXE", ".INI"), "C:\\SMS\\TELMIRA.INI");
}

TEST(UsageText, ThirtyTwoWindows1251Lines) {
  std::string text = UsageText();
  EXPECT_EQ(text.size(), 1946u);
  int lineEnds = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lineEnds;
  EXPECT_EQ(lineEnds, 31);
  EXPECT_EQ(text.substr(0, 8), "\xCE\xD2\xCF\xD0\xC0\xC2\xCA\xC0");  // ОТПРАВКА
  EXPECT_NE(text.back(), '\n');
  EXPECT_THAT(text, Not(HasSubstr("-DD")));
}

TEST(ReadOptions, SlashArgumentThatIsNoOptionIsTheRecipients) {
  struct Row {
    std::vector<std::string> args;
    bool slashStartsPaths;
    std::size_t index;
  };
  const Row rows[] = {
      {Args({"-E", "o", "/abs/phones.txt", "112", "call"}), true, 3},
      {Args({"/Q", "/lf", "x.log", "/X", "+7"}), true, 4},   // /X is no option: a path
      {Args({"/Q", "/lf", "x.log", "/X", "+7"}), false, 5},  // where "/" starts no path: skipped
      {Args({"-X", "+7"}), true, 2},                         // unknown "-" options are skipped
      {Args({"/FA", "+7"}), true, 2},                        // fast answers
  };
  for (const Row& row : rows) {
    FakeTelmira t;
    t.ctx.slashStartsPaths = row.slashStartsPaths;
    EXPECT_EQ(ReadOptions(t.ctx, row.args), row.index) << row.args[row.index - 1];
  }
  FakeTelmira t;
  ReadOptions(t.ctx, Args({"-fa", "+7"}));
  EXPECT_TRUE(t.ctx.state.FastAnswers);
}

TEST(ReadOptions, TimeLimitIsCutWhereItsMillisecondsFit) {
  for (auto [value, stored] : {std::pair<std::string, std::uint32_t>{"4294967", 4294967u},
                               {"4294968", 4294967u},
                               {"$FFFFFFFF", 4294967u},
                               {"300", 300u}}) {
    FakeTelmira t;
    ReadOptions(t.ctx, Args({"-W", value}));
    EXPECT_EQ(t.settings.numbers["WAIT"], stored) << value;
  }
  FakeTelmira remembered;  // stored by an older version
  remembered.settings.SetNumber("WAIT", 4294968u);
  LoadWaitTimeout(remembered.ctx);
  EXPECT_EQ(remembered.ctx.state.WaitTimeout, 4294967u);
}

}  // namespace
}  // namespace telmira
