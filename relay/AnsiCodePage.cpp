#include "relay/AnsiCodePage.h"

#include <array>
#include <cstddef>

#include "text/charset.h"

namespace telmira {
namespace {

using UpperHalf = std::array<char16_t, 128>;

// Bytes 0x80..0xFF of Windows-1252. The undefined 0x81, 0x8D, 0x8F, 0x90 and 0x9D stay C1 controls;
// 0xA0..0xFF are Latin-1.
constexpr UpperHalf MakeWindows1252() {
  UpperHalf table{};
  constexpr std::array<char16_t, 32> c1 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  for (std::size_t i = 0; i < 32; ++i) table[i] = c1[i];
  for (std::size_t i = 32; i < 128; ++i) table[i] = static_cast<char16_t>(0x80 + i);
  return table;
}
constexpr UpperHalf kWindows1252 = MakeWindows1252();

// Windows-1251 is the program's own code page: its table is the one of text/charset.
char16_t ToUtf16(unsigned char byte, AnsiCodePage codePage) {
  if (codePage == AnsiCodePage::Windows1252) {
    return byte < 0x80 ? static_cast<char16_t>(byte) : kWindows1252[byte - 0x80];
  }
  return Cp1251ByteToUnicode(byte);
}

// The byte of a UTF-16 unit, or -1 when the code page has none.
int ToAnsi(char16_t unit, AnsiCodePage codePage) {
  if (codePage != AnsiCodePage::Windows1252) return UnicodeToCp1251Byte(unit);
  if (unit < 0x80) return unit;
  for (std::size_t i = 0; i < kWindows1252.size(); ++i) {
    if (kWindows1252[i] == unit) return static_cast<int>(0x80 + i);
  }
  return -1;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<AnsiCodePage> ParseAnsiCodePage(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(AsciiLower(c));
  for (std::string_view prefix : {"windows-", "cp"}) {
    if (lower.starts_with(prefix)) {
      lower.erase(0, prefix.size());
      break;
    }
  }
  if (lower == "1251") return AnsiCodePage::Windows1251;
  if (lower == "1252") return AnsiCodePage::Windows1252;
  return std::nullopt;
}

std::u16string AnsiToUtf16(std::string_view bytes, AnsiCodePage codePage) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(ToUtf16(static_cast<unsigned char>(c), codePage));
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, AnsiCodePage codePage) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit == 0) break;
    const int byte = ToAnsi(unit, codePage);
    out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
  }
  return out;
}

}  // namespace telmira
