// Windows-1251 text to the UCS2 octets of a UCS2 SMS.
#include "tools/pdutool/ucs2_text.h"

namespace telmira::pdutool {

// Widens each Windows-1251 byte to a 16-bit code. Line feeds are skipped, so the result may be
// shorter than the reserved size. For example byte 193 gives 0x0410 + 1, written as 04 11.
std::string TextToUcs2(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (char ch : cp1251) {
    const unsigned b = static_cast<unsigned char>(ch);
    unsigned code;
    if (b == 10) {
      continue;
    } else if (b == 32) {
      code = 0x00A0;
    } else if (b == 168) {
      code = 0x0401;
    } else if (b == 184) {
      code = 0x0451;
    } else if (b >= 192) {
      code = 0x0410 + (b - 192);
    } else {
      code = b;
    }
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

}  // namespace telmira::pdutool
