// Options, remembered settings and the run's time limit.
#include "app/Options.h"

#include <limits>

#include "platform/decimal.h"
#include "text/LogFiles.h"
#include "text/string_helpers.h"

namespace telmira {
namespace {

constexpr std::uint32_t kDefaultPause = 60;
// The pause is counted in milliseconds in 32 bits; longer pauses are cut to the longest one.
constexpr std::uint32_t kLongestPause = std::numeric_limits<std::uint32_t>::max() / 1000;

// A name as given on POSIX; upper-cased where that is the system's habit (the Windows build).
std::string NameAsGiven(const TelmiraContext& ctx, const std::string& value) {
  return ctx.namesKeepCase ? value : UpperCaseAscii(value);
}

void ReadPause(TelmiraContext& ctx, const std::string& value) {
  RunState& s = ctx.state;
  auto n = StrToInt(value);
  // A negative pause would last for years; it counts as no number, like any text the conversion
  // rejects.
  if (!n || *n < 0) {
    s.PauseAfterSend = kDefaultPause;
  } else {
    s.PauseAfterSend = std::min(static_cast<std::uint32_t>(*n), kLongestPause);
  }
  Trace(ctx, Format("Pause: %d sec.", static_cast<long long>(s.PauseAfterSend)));
}

void ReadPort(TelmiraContext& ctx, const std::string& value) {
  RunState& s = ctx.state;
  s.ComPort = NameAsGiven(ctx, value);
  if (Contains(UpperCaseAscii(s.ComPort), "COM")) PersistSetting(ctx, "COMPORT", s.ComPort);
  Trace(ctx, Format("COM-port: %s", s.ComPort));
}

void ReadSpeed(TelmiraContext& ctx, const std::string& value) {
  RunState& s = ctx.state;
  s.BaudRate = StrToInt(value).value_or(115200);
  PersistSetting(ctx, "SPEED", static_cast<std::uint32_t>(s.BaudRate));
  Trace(ctx, Format("Speed: %d", static_cast<long long>(s.BaudRate)));
}

void ReadWait(TelmiraContext& ctx, const std::string& value) {
  if (value.empty()) return;
  std::uint32_t seconds =
      LimitWaitTimeout(static_cast<std::uint32_t>(StrToInt(value).value_or(180)));
  PersistSetting(ctx, "WAIT", seconds);
  // The run keeps the value given even when it cannot be remembered (a read-only settings folder).
  ctx.givenWaitTimeout = seconds;
}

void ReadLogFile(TelmiraContext& ctx, const std::string& value) {
  RunState& s = ctx.state;
  s.LogFile = value;
  PersistSetting(ctx, "LOGFILE", s.LogFile);
  // Too long to be remembered, it is still the log of this run.
  ctx.unrememberedLogFile =
      value.substr(0, value.find('\0')).size() > kRegistryTextLimit ? value : std::string();
  if (s.DebugShow) ctx.ui.ShowMessage(Format("LOGFILE: %s", s.LogFile));
}

// A flag of RunState set by an option without a value.
template <bool RunState::*flag>
void Set(TelmiraContext& ctx, const std::string&) {
  ctx.state.*flag = true;
}

constexpr OptionSpec kOptionTable[] = {
    {"p", "PORT", &ReadPort, "serial device of the modem, e.g. /dev/ttyUSB0 (remembered)"},
    {"s", "SPEED", &ReadSpeed, "port speed in bit/s, default 115200 (remembered)"},
    {"sc", "NUMBER",
     [](TelmiraContext& ctx, const std::string& value) {
       ctx.state.SmscNumber = UpperCaseAscii(value);
     },
     "SMS centre number; default: the modem's own"},
    {"q", nullptr, &Set<&RunState::Quiet>, "quiet: no messages of errors or of the result"},
    {"r", nullptr, &Set<&RunState::StatusReport>,
     "ask the network for a status report of every part (its reference goes to the log)"},
    {"n", nullptr, &Set<&RunState::SplitLong>,
     "cut a long message into separate SMS (for phones without long SMS)"},
    {"d", nullptr, &Set<&RunState::DebugLog>, "trace the whole run into the log"},
    {"dd", nullptr, &Set<&RunState::DebugShow>, "show every trace line as a message"},
    {"e", "FILE",
     [](TelmiraContext& ctx, const std::string& value) {
       ctx.state.EmulationFile = NameAsGiven(ctx, value);
       ctx.state.Emulating = true;
     },
     "no modem: append the modem dialogue to FILE"},
    {"lf", "LOGFILE", &ReadLogFile, "path of the log (remembered)"},
    {"l", nullptr, &Set<&RunState::LogResults>, "write the result of every submission to the log"},
    {"m", "MARK",
     [](TelmiraContext& ctx, const std::string& value) {
       ctx.state.MarkGiven = true;
       ctx.state.Mark = value;
     },
     "MARK in the first column of every log line"},
    {"t", nullptr, &Set<&RunState::Translit>, "transliterate the message into Latin letters"},
    {"w", "SECONDS", &ReadWait, "time limit of the whole run, default 180 (remembered)"},
    {"a", "SECONDS", &ReadPause, "pause after every accepted SMS"},
    {"pd", nullptr, &Set<&RunState::PduData>, "the message is user data in hex"},
    {"ih", nullptr, &Set<&RunState::HeaderInData>,
     "the hex user data begins with its header (with its length)"},
    {"hd", "HEX",
     [](TelmiraContext& ctx, const std::string& value) {
       ctx.state.HeaderGiven = true;
       ctx.state.UserHeader = UpperCaseAscii(value);
     },
     "user data header in hex, without its length"},
    {"f", nullptr, &Set<&RunState::Flash>, "flash SMS, shown on the screen at once"},
    {"bd", nullptr, &Set<&RunState::BinaryData>,
     "the message file holds binary data (a picture, say)"},
    {"fa", nullptr, &Set<&RunState::FastAnswers>,
     "fast answers: each command ends at the modem's final result code, one open port"},
};

}  // namespace

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::int32_t> StrToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view digits = text.substr(i);
  if (digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X')) {
    digits.remove_prefix(1);
  } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
  } else {
    // Decimal: the value must fit, 2147483648 only with its "-".
    auto value = platform::ParseDigits(digits, 10, negative ? 2147483648u : 2147483647u);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*value)
                                              : static_cast<std::int64_t>(*value));
  }
  // Hexadecimal: any 32 bits, taken as they are (then negated after a "-").
  auto bits = platform::ParseDigits(digits, 16, 0xFFFFFFFFu);
  if (!bits) return std::nullopt;
  auto value = static_cast<std::uint32_t>(*bits);
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::uint32_t LimitWaitTimeout(std::uint32_t seconds) {
  return std::min(seconds, kLongestWaitTimeout);
}

void PersistSetting(TelmiraContext& ctx, std::string_view name, std::string_view text) {
  // The buffer stops at the first NUL, as the stored text would.
  text = text.substr(0, text.find('\0'));
  if (text.size() > kRegistryTextLimit) return;
  ctx.settings.SetText(name, text);
}

void PersistSetting(TelmiraContext& ctx, std::string_view name, std::uint32_t number) {
  ctx.settings.SetNumber(name, number);
}

std::optional<std::string> QueryRegistryText(TelmiraContext& ctx, std::string_view name) {
  auto text = ctx.settings.QueryText(name);
  if (!text) return std::nullopt;
  std::string value = text->substr(0, text->find('\0'));
  if (value.size() > kRegistryTextLimit) return std::nullopt;  // longer than the buffer
  return value;
}

std::span<const OptionSpec> OptionTable() { return kOptionTable; }

const OptionSpec* FindOption(std::string_view argument) {
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return nullptr;
  std::string name = LowerCaseAscii(argument.substr(1));
  for (const OptionSpec& option : kOptionTable) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

std::size_t ReadOptions(TelmiraContext& ctx, const std::vector<std::string>& args) {
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& argument = args[i];
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return i;
    const OptionSpec* option = FindOption(argument);
    if (option == nullptr) {
      // Where absolute paths start with "/", such an argument is an option only when it is one of
      // the options; anything else is the recipients argument (a numbers file given by its path),
      // never skipped, so the next argument is never taken for the recipients.
      if (argument[0] == '/' && ctx.slashStartsPaths) return i;
      ctx.ui.ShowDiagnostic("telmira: unknown option " + argument + ", ignored");
      ++i;
      continue;
    }
    // The value is taken unchanged, even when it begins with "-" or "/".
    if (option->valueName != nullptr) {
      option->read(ctx, i + 1 < args.size() ? args[i + 1] : std::string());
      i += 2;
    } else {
      option->read(ctx, std::string());
      ++i;
    }
  }
  return args.size();
}

void LoadPersistedSettings(TelmiraContext& ctx) {
  RunState& s = ctx.state;
  s.LogFile = ctx.defaultLogFile;
  if (ctx.settings.KeyExists()) {
    if (auto logFile = QueryRegistryText(ctx, "LOGFILE")) s.LogFile = *logFile;
    ctx.ini.WriteString("SETTINGS", "LOGFILE", s.LogFile);  // a failed write is ignored
  }
  if (!ctx.unrememberedLogFile.empty()) s.LogFile = ctx.unrememberedLogFile;
  if (s.DebugLog) WriteLog(ctx, "TELMIRA v. " + ctx.version);
  if (s.ComPort.empty() && ctx.settings.KeyExists()) {
    if (auto port = QueryRegistryText(ctx, "COMPORT")) s.ComPort = *port;
  }
  if (ctx.settings.KeyExists()) {
    if (auto speed = ctx.settings.QueryNumber("SPEED"))
      s.BaudRate = static_cast<std::int32_t>(*speed);
  }
}

void ArmEarlyDeadline(TelmiraContext& ctx) {
  std::uint32_t seconds = 180;
  if (ctx.givenWaitTimeout) {
    seconds = *ctx.givenWaitTimeout;
  } else if (ctx.settings.KeyExists()) {
    if (auto wait = ctx.settings.QueryNumber("WAIT")) seconds = LimitWaitTimeout(*wait);
  }
  ctx.loop.ArmDeadline(seconds * 1000u);
}

void LoadWaitTimeout(TelmiraContext& ctx) {
  RunState& s = ctx.state;
  s.WaitTimeout = 180;
  if (ctx.givenWaitTimeout) {
    s.WaitTimeout = *ctx.givenWaitTimeout;
    Trace(ctx, Format("Wait Time: %d", static_cast<long long>(s.WaitTimeout)));
    return;
  }
  if (!ctx.settings.KeyExists()) return;
  if (auto wait = ctx.settings.QueryNumber("WAIT")) {
    s.WaitTimeout = LimitWaitTimeout(*wait);
    Trace(ctx, Format("Wait Time: %d", static_cast<long long>(s.WaitTimeout)));
  }
}

}  // namespace telmira
