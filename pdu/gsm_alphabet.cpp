// GSM 7-bit default alphabet and extension table: Windows-1251 to septets and back, septets to
// Unicode; big-endian UTF-16 octets to UTF-8.
#include "pdu/gsm_alphabet.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/charset.h"

namespace telmira {

namespace {

constexpr unsigned kEscape = kGsmEscape;

// TS 23.038 6.2.1: the default alphabet; 0x1B (escape) is handled apart.
constexpr std::uint16_t kDefaultAlphabet[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // 00
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  // 08
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // 10
    0x03A3, 0x0398, 0x039E, 0x00A0, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // 58
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // 78
};

// TS 23.038 6.2.1.1: the extension table behind 0x1B; 0 where it has no character.
std::uint32_t Extension(unsigned septet) {
  switch (septet) {
    case 0x0A:
      return 0x000C;  // page break
    case 0x14:
      return '^';
    case 0x28:
      return '{';
    case 0x29:
      return '}';
    case 0x2F:
      return '\\';
    case 0x3C:
      return '[';
    case 0x3D:
      return '~';
    case 0x3E:
      return ']';
    case 0x40:
      return '|';
    case 0x65:
      return 0x20AC;  // euro sign
    default:
      return 0;
  }
}

// The septets of each Windows-1251 byte, derived from the two tables above through the byte's
// Unicode character, so that both directions read the same table: 0 when the alphabet lacks the
// character, else the septet, with 0x100 added for a character of the extension table.
constexpr std::uint16_t kNotCarried = 0xFFFF;
constexpr std::uint16_t kExtended = 0x100;

const std::array<std::uint16_t, 256>& Cp1251Septets() {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    t.fill(kNotCarried);
    // Each septet's character to its byte, the lowest septet first where two carry one character.
    // 0x1B is the escape; the no-break space beside it in the table is only how a receiver shows
    // a stray escape, not a character that can be sent.
    for (unsigned s = 0; s < 128; ++s) {
      const int b = s == kEscape ? -1 : UnicodeToCp1251Byte(kDefaultAlphabet[s]);
      if (b >= 0 && t[b] == kNotCarried) t[b] = static_cast<std::uint16_t>(s);
    }
    for (unsigned s = 0; s < 128; ++s) {
      const std::uint32_t u = Extension(s);
      const int b = u == 0 ? -1 : UnicodeToCp1251Byte(u);
      if (b >= 0 && t[b] == kNotCarried) t[b] = static_cast<std::uint16_t>(kExtended | s);
    }
    return t;
  }();
  return table;
}

std::uint16_t SeptetsOf(char cp1251) { return Cp1251Septets()[static_cast<unsigned char>(cp1251)]; }

}  // namespace

int GsmSeptetLength(char cp1251) {
  const std::uint16_t s = SeptetsOf(cp1251);
  if (s == kNotCarried) return 0;
  return (s & kExtended) ? 2 : 1;
}

bool GsmAlphabetHolds(std::string_view cp1251) {
  for (char c : cp1251) {
    if (SeptetsOf(c) == kNotCarried) return false;
  }
  return true;
}

std::size_t GsmSeptetCount(std::string_view cp1251) {
  std::size_t count = 0;
  for (char c : cp1251) count += GsmSeptetLength(c) == 2 ? 2 : 1;
  return count;
}

std::size_t GsmCharactersFitting(std::string_view cp1251, std::size_t septets) {
  std::size_t used = 0;
  std::size_t characters = 0;
  for (char c : cp1251) {
    const std::size_t length = GsmSeptetLength(c) == 2 ? 2 : 1;
    if (used + length > septets) break;
    used += length;
    ++characters;
  }
  return characters;
}

std::vector<std::size_t> GsmPartLengths(std::string_view cp1251, std::size_t septetsPerPart) {
  std::vector<std::size_t> lengths;
  while (!cp1251.empty()) {
    const std::size_t n = GsmCharactersFitting(cp1251, septetsPerPart);
    if (n == 0) return {};
    lengths.push_back(n);
    cp1251.remove_prefix(n);
  }
  return lengths;
}

bool AppendGsmSeptets(std::string& septets, char cp1251) {
  const std::uint16_t s = SeptetsOf(cp1251);
  if (s == kNotCarried) return false;
  if (s & kExtended) septets.push_back(static_cast<char>(kEscape));
  septets.push_back(static_cast<char>(s & 0x7F));
  return true;
}

std::string GsmSeptetsToCp1251(std::string_view septets) {
  // Through Unicode, so that a received text shows what a handset shows; Utf8ToCp1251 writes "?"
  // for a character that Windows-1251 lacks.
  return Utf8ToCp1251(GsmSeptetsToUtf8(septets));
}

std::string GsmSeptetsToUtf8(std::string_view septets) {
  std::string out;
  out.reserve(septets.size());
  for (std::size_t i = 0; i < septets.size(); ++i) {
    const unsigned s = static_cast<unsigned char>(septets[i]) & 0x7F;
    if (s != kEscape) {
      AppendUtf8(out, kDefaultAlphabet[s]);
      continue;
    }
    if (i + 1 == septets.size()) {
      AppendUtf8(out, 0x00A0);
      break;
    }
    const unsigned next = static_cast<unsigned char>(septets[++i]) & 0x7F;
    const std::uint32_t extended = Extension(next);
    AppendUtf8(out, extended != 0 ? extended : kDefaultAlphabet[next]);
  }
  return out;
}

std::string Utf16BeToUtf8(std::string_view octets) {
  std::u16string units;
  units.reserve(octets.size() / 2);
  for (std::size_t i = 0; i + 1 < octets.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(octets[i]) << 8 |
                                          static_cast<unsigned char>(octets[i + 1])));
  }
  std::string out = Utf16ToUtf8(units);
  if (octets.size() % 2 != 0) AppendUtf8(out, kReplacementCharacter);
  return out;
}

}  // namespace telmira
