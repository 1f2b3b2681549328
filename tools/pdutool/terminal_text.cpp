// UTF-8 arguments to Windows-1251, with the first character that has no Windows-1251 form.
#include "tools/pdutool/terminal_text.h"

#include <cstdio>

#include "text/charset.h"

namespace telmira::pdutool {

namespace {

// Converts UTF-8 to Windows-1251 one character at a time and remembers the first one the code page
// lacks. TerminalTextToCp1251 checks the whole text first; the two helpers depend on that, as they
// read lead and continuation bytes without checking them.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

std::string CodePointName(std::string_view sequence) {
  const auto b = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(sequence[i]));
  };
  unsigned cp = 0;
  switch (sequence.size()) {
    case 2:
      cp = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
      break;
    case 3:
      // For example E4 B8 AD gives 0x4000 + 0x0E00 + 0x2D, named "U+4E2D".
      cp = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
      break;
    default:
      cp = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", cp);
  return name;
}

}  // namespace

Cp1251Text TerminalTextToCp1251(std::string_view text) {
  Cp1251Text result;
  if (!IsValidUtf8(text)) {
    result.bytes.assign(text);
    return result;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[pos]));
    const std::string_view sequence = text.substr(pos, length);
    pos += length;
    if (length == 1) {
      result.bytes.push_back(sequence[0]);
      continue;
    }
    // The shared converter writes "?" for a character the code page lacks.
    const std::string byte = Utf8ToCp1251(sequence);
    // A real "?" is a single byte and was copied above, so here it can only be the converter's
    // substitute.
    if (byte == "?") {
      if (result.unconvertible.empty()) result.unconvertible = CodePointName(sequence);
      result.bytes.push_back('\x98');
    } else {
      result.bytes += byte;
    }
  }
  return result;
}

}  // namespace telmira::pdutool
