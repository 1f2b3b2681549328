// Single-byte Windows ANSI code pages of the relay's wire text, and the UTF-8/UTF-16 conversions
// that the Linux ends of the relay need around them.
//
// The PC converts its UTF-16 strings to its ANSI code page at one byte per UTF-16 unit; the
// handheld converts the bytes back with its own ANSI code page. Characters outside ASCII therefore
// arrive intact only where both ends use the same code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Utf8ToUtf16 and Utf16ToUtf8, which the Linux ends use around the code page conversions.
#include "text/unicode.h"

namespace telmira {

enum class AnsiCodePage {
  Windows1251 = 1251,  // Cyrillic, the default of both Linux ends
  Windows1252 = 1252,  // Western European
};

// Accepts "1251", "cp1251", "windows-1251" (any case) and the same forms of 1252.
std::optional<AnsiCodePage> ParseAnsiCodePage(std::string_view name);

// Bytes of the code page to UTF-16, one unit per byte. The few bytes the code page leaves undefined
// (0x98 of 1251, for instance) become the C1 control of the same value, so nothing is lost.
std::u16string AnsiToUtf16(std::string_view bytes, AnsiCodePage codePage);

// UTF-16 to the code page, one byte per UTF-16 unit, up to the first 0 unit. A unit the code page
// lacks (a surrogate half included) becomes its default character "?".
std::string Utf16ToAnsi(std::u16string_view text, AnsiCodePage codePage);

}  // namespace telmira
