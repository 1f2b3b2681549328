// Conversions between the program's Windows-1251 text and the UTF-8 of a Linux system's edges
// (command line, terminal, text files a person wrote).
#pragma once

#include <string>
#include <string_view>

namespace telmira {

// Windows-1251 bytes to UTF-8. Every byte has an image: the one byte the code page leaves undefined
// (0x98) becomes the C1 control U+0098, so Utf8ToCp1251(Cp1251ToUtf8(x)) == x for every x.
std::string Cp1251ToUtf8(std::string_view cp1251);

// UTF-8 to Windows-1251. A character that Windows-1251 lacks becomes "?" (0x3F), the default
// character of the code page's own converter; so does each byte of a malformed sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a value above U+10FFFF).
// NUL bytes pass through.
std::string Utf8ToCp1251(std::string_view utf8);

// The character of one Windows-1251 byte; the undefined 0x98 gives the C1 control U+0098.
char16_t Cp1251ByteToUnicode(unsigned char byte);

// The Windows-1251 byte of a character, or -1 when the code page has none.
int UnicodeToCp1251Byte(char32_t codePoint);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// True when some byte is 128 or above.
bool HasNonAscii(std::string_view bytes);

// The rule for text that arrives from outside (a message or numbers file, an argument): valid UTF-8
// holding non-ASCII bytes is taken as UTF-8 and converted; anything else is taken byte for byte as
// Windows-1251 (plain ASCII is the same in both). A UTF-8 byte-order mark in front is dropped.
std::string ExternalTextToCp1251(std::string_view bytes);

}  // namespace telmira
