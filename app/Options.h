// Reading the command-line options and the remembered settings of TELMIRA.
#pragma once

#include <cstdint>
#include <optional>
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

// Reads the options from args[1] on, sets RunState, remembers four of them and emits their trace
// lines. Returns the index of the first argument that is not an option (args.size() when none).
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

// WaitTimeout from WAIT, else 180; traced when read.
void LoadWaitTimeout(TelmiraContext& ctx);

}  // namespace telmira
