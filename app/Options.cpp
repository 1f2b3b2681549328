// Options, remembered settings and the run's time limit.
#include "app/Options.h"

#include <limits>

#include "text/LogFiles.h"
#include "text/string_helpers.h"

namespace telmira {
namespace {

constexpr std::uint32_t kDefaultPause = 60;
// The pause is counted in milliseconds in 32 bits; longer pauses are cut to the longest one.
constexpr std::uint32_t kLongestPause = std::numeric_limits<std::uint32_t>::max() / 1000;

// `lowered` is an argument with its letters lower-cased and "-" or "/" in front.
bool IsKnownOption(std::string_view lowered) {
  if (lowered.size() == 2)
    return std::string_view("adeflmnpqrstw").find(lowered[1]) != std::string_view::npos;
  if (lowered.size() != 3) return false;
  std::string_view pair = lowered.substr(1);
  for (std::string_view known : {"sc", "lf", "pd", "bd", "ih", "hd", "dd", "fa"}) {
    if (pair == known) return true;
  }
  return false;
}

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
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    auto bits = static_cast<std::uint32_t>(value);
    auto result = static_cast<std::int32_t>(bits);
    return negative ? static_cast<std::int32_t>(0u - bits) : result;
  }
  if (negative) {
    if (value > 2147483648ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  if (value > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(value);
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

std::size_t ReadOptions(TelmiraContext& ctx, const std::vector<std::string>& args) {
  RunState& s = ctx.state;
  std::size_t i = 1;
  auto valueAt = [&args](std::size_t index) {
    return index < args.size() ? args[index] : std::string();
  };
  while (i < args.size()) {
    std::string a = LowerCaseAscii(args[i]);
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) return i;
    // Where absolute paths start with "/", such an argument is an option only when it is one of
    // the options; anything else is the recipients argument (a numbers file given by its path),
    // never skipped, so the next argument is never taken for the recipients.
    if (a[0] == '/' && ctx.slashStartsPaths && !IsKnownOption(a)) return i;
    std::string value = valueAt(i + 1);
    std::size_t step = 1;
    if (a.size() == 2) {
      switch (a[1]) {
        case 'a': {
          auto n = StrToInt(value);
          // A negative pause would last for years; it counts as no number, like any text the
          // conversion rejects.
          if (!n || *n < 0) {
            s.PauseAfterSend = kDefaultPause;
          } else {
            s.PauseAfterSend = std::min(static_cast<std::uint32_t>(*n), kLongestPause);
          }
          Trace(ctx, Format("Pause: %d sec.", static_cast<long long>(s.PauseAfterSend)));
          step = 2;
          break;
        }
        case 'd':
          s.DebugLog = true;
          break;
        case 'e':
          s.EmulationFile = UpperCaseAscii(value);
          s.Emulating = true;
          step = 2;
          break;
        case 'f':
          s.Flash = true;
          break;
        case 'l':
          s.LogResults = true;
          break;
        case 'm':
          s.MarkGiven = true;
          s.Mark = value;
          step = 2;
          break;
        case 'n':
          s.SplitLong = true;
          break;
        case 'p':
          s.ComPort = UpperCaseAscii(value);
          if (Contains(s.ComPort, "COM")) PersistSetting(ctx, "COMPORT", s.ComPort);
          Trace(ctx, Format("COM-port: %s", s.ComPort));
          step = 2;
          break;
        case 'q':
          s.Quiet = true;
          break;
        case 'r':
          s.StatusReport = true;
          break;
        case 's':
          s.BaudRate = StrToInt(value).value_or(115200);
          PersistSetting(ctx, "SPEED", static_cast<std::uint32_t>(s.BaudRate));
          Trace(ctx, Format("Speed: %d", static_cast<long long>(s.BaudRate)));
          step = 2;
          break;
        case 't':
          s.Translit = true;
          break;
        case 'w':
          if (!value.empty()) {
            PersistSetting(
                ctx, "WAIT",
                LimitWaitTimeout(static_cast<std::uint32_t>(StrToInt(value).value_or(180))));
          }
          step = 2;
          break;
        default:
          break;
      }
    } else if (a.size() == 3) {
      std::string_view pair = std::string_view(a).substr(1);
      if (pair == "sc") {
        s.SmscNumber = UpperCaseAscii(value);
        step = 2;
      } else if (pair == "lf") {
        s.LogFile = value;
        PersistSetting(ctx, "LOGFILE", s.LogFile);
        // Too long to be remembered, it is still the log of this run.
        ctx.unrememberedLogFile =
            value.substr(0, value.find('\0')).size() > kRegistryTextLimit ? value : std::string();
        if (s.DebugShow) ctx.ui.ShowMessage(Format("LOGFILE: %s", s.LogFile));
        step = 2;
      } else if (pair == "pd") {
        s.PduData = true;
      } else if (pair == "bd") {
        s.BinaryData = true;
      } else if (pair == "ih") {
        s.HeaderInData = true;
      } else if (pair == "hd") {
        s.HeaderGiven = true;
        s.UserHeader = UpperCaseAscii(value);
        step = 2;
      } else if (pair == "dd") {
        s.DebugShow = true;
      } else if (pair == "fa") {
        s.FastAnswers = true;
      }
    }
    i += step;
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
  if (ctx.settings.KeyExists()) {
    if (auto wait = ctx.settings.QueryNumber("WAIT")) seconds = LimitWaitTimeout(*wait);
  }
  ctx.loop.ArmDeadline(seconds * 1000u);
}

void LoadWaitTimeout(TelmiraContext& ctx) {
  RunState& s = ctx.state;
  s.WaitTimeout = 180;
  if (!ctx.settings.KeyExists()) return;
  if (auto wait = ctx.settings.QueryNumber("WAIT")) {
    s.WaitTimeout = LimitWaitTimeout(*wait);
    Trace(ctx, Format("Wait Time: %d", static_cast<long long>(s.WaitTimeout)));
  }
}

}  // namespace telmira
