// Cyrillic helpers for the program's Windows-1251 text: upper case, the UCS2 test and the
// transliteration into Latin letters.
#pragma once

#include <string>
#include <string_view>

namespace telmira {

// The capital of one Windows-1251 character: a..z, а..я and ё get their capitals; every other
// code (the other Cyrillic letters of the code page included) comes back unchanged.
char UpCaseCyr(char ch);

// True when some byte is 192 or above (the letters А..я); Ё and ё alone do not count.
bool HasCyrillic(std::string_view text);

// The Latin replacement of a capital (А..Я, Ё, №) in small letters, or nullptr for other codes.
const char* TranslitTable(unsigned char capital);

// Rewrites the Cyrillic letters in Latin letters; everything else passes through unchanged.
std::string Transliterate(std::string_view text);

}  // namespace telmira
