// The text arguments of pdutool, which arrive as UTF-8 from the terminal, as Windows-1251 bytes.
#pragma once

#include <string>
#include <string_view>

namespace telmira::pdutool {

struct Cp1251Text {
  std::string bytes;
  // The first character Windows-1251 cannot write, as "U+XXXX", or empty. Such characters are
  // given as byte 0x98 (undefined in Windows-1251), so 7-bit coding refuses them as 8-bit data.
  std::string unconvertible;
};

// Well-formed UTF-8 is converted character by character; anything else is taken byte for byte as
// Windows-1251 already, the rule the program applies to its own arguments.
Cp1251Text TerminalTextToCp1251(std::string_view text);

}  // namespace telmira::pdutool
