// Reading the command-line options and the remembered settings of TELMIRA.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modem/TelmiraContext.h"
#include "text/FileNames.h"

namespace telmira {

// The text-to-integer rule of the options: leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$", "x" or "0x"; nothing may follow and the value must fit 32 bits
// (hexadecimal up to FFFFFFFF, read as its 32 bits). None for anything else, the empty text too.
std::optional<std::int32_t> StrToInt(std::string_view text);

// ASCII letters upper-cased, every other byte unchanged.
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);

// One option of the command line: its name after "-" or "/" (lower case; any case is read), the
// name of its value in the help (none: the option takes no value), what reading it does, and its
// line of the help. The one table of the options both recognises and reads them.
struct OptionSpec {
  const char* name;
  const char* valueName;
  void (*read)(TelmiraContext& ctx, const std::string& value);
  const char* help;
};

// Every option, in the order the help lists them.
std::span<const OptionSpec> OptionTable();

// The option an argument names ("-P", "/lf", "-Fa" ...); none when it is no option.
const OptionSpec* FindOption(std::string_view argument);

// Reads the options from args[1] on, sets RunState, remembers four of them and emits their trace
// lines. An argument that looks like an option but is none is told on the side (standard error) and
// skipped. Returns the index of the first argument that is not an option (args.size() when none).
std::size_t ReadOptions(TelmiraContext& ctx, const std::vector<std::string>& args);

// Longest text the remembered values keep: the 81-byte buffer holds 80 characters and a NUL.
inline constexpr std::size_t kRegistryTextLimit = 80;

// Remembers one value. A text longer than kRegistryTextLimit is not stored at all (the value
// stored before stays), so that no cut path is ever remembered; failures are ignored.
void PersistSetting(TelmiraContext& ctx, std::string_view name, std::string_view text);
void PersistSetting(TelmiraContext& ctx, std::string_view name, std::uint32_t number);

// A remembered text as the 81-byte buffer reads it: none when missing or longer than the buffer;
// the text up to its first NUL otherwise.
std::optional<std::string> QueryRegistryText(TelmiraContext& ctx, std::string_view name);

// After the options: LogFile, the SETTINGS/LOGFILE entry of the INI file, the version trace line,
// ComPort (when still empty) and BaudRate.
void LoadPersistedSettings(TelmiraContext& ctx);

// The longest time limit whose milliseconds fit the watchdog's 32-bit interval (about 49 days).
inline constexpr std::uint32_t kLongestWaitTimeout = 0xFFFFFFFFu / 1000u;

// A time limit in seconds cut to kLongestWaitTimeout, so that its milliseconds never wrap (a
// -W 4294968 would otherwise become 704 ms, remembered for every later run).
std::uint32_t LimitWaitTimeout(std::uint32_t seconds);

// Before the data module exists (its INI file, the plug-ins' start-up): the event loop's absolute
// deadline from the remembered time limit, so that a run blocked there still ends at its limit.
// The watchdog re-arms it once the limit is read (LoadWaitTimeout).
void ArmEarlyDeadline(TelmiraContext& ctx);

// WaitTimeout from WAIT (cut by LimitWaitTimeout), else 180; traced when read.
void LoadWaitTimeout(TelmiraContext& ctx);

}  // namespace telmira
