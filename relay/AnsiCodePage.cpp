#include "relay/AnsiCodePage.h"

#include <array>

namespace telmira {
namespace {

using UpperHalf = std::array<char16_t, 128>;

// Bytes 0x80..0xFF of Windows-1251. 0x98 is undefined and kept as U+0098.
constexpr UpperHalf kWindows1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0: А..я follow in order
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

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

const UpperHalf& TableOf(AnsiCodePage codePage) {
  return codePage == AnsiCodePage::Windows1252 ? kWindows1252 : kWindows1251;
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
  const UpperHalf& table = TableOf(codePage);
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : table[byte - 0x80]);
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, AnsiCodePage codePage) {
  const UpperHalf& table = TableOf(codePage);
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit == 0) break;
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    char byte = '?';
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i] == unit) {
        byte = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(byte);
  }
  return out;
}

}  // namespace telmira
