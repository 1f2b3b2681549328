// Cyrillic upper case and transliteration of Windows-1251 text.
#include "text/UnResurces.h"

#include <array>

namespace telmira {
namespace {

// Index: capital code - 192 (А..Я).
constexpr std::array<const char*, 32> kCapitals = {
    "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "j",  "k", "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "x", "c",  "ch", "sh", "sj", "~", "y", "'", "e", "yu", "ya",
};

bool IsCapital(char c) { return UpCaseCyr(c) == c; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

char UpCaseCyr(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= 97 && c <= 122) return static_cast<char>(c - 32);
  if (c >= 224) return static_cast<char>(c - 32);
  if (c == 184) return static_cast<char>(168);
  return ch;
}

bool HasCyrillic(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 192) return true;
  }
  return false;
}

const char* TranslitTable(unsigned char capital) {
  if (capital >= 192) return kCapitals[capital - 192];
  if (capital == 168) return "yo";
  if (capital == 185) return "#";
  return nullptr;
}

std::string Transliterate(std::string_view text) {
  std::string result;
  result.reserve(text.size() * 2);
  bool previousCapital = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    const char* entry = TranslitTable(static_cast<unsigned char>(UpCaseCyr(c)));
    if (entry == nullptr) {
      result.push_back(c);
      previousCapital = false;
      continue;
    }
    std::string s = entry;
    bool capital = IsCapital(c);
    if (capital) {
      // The end of the text counts as a character that is its own capital.
      bool nextNotSmall = i + 1 >= text.size() || IsCapital(text[i + 1]);
      if (previousCapital && nextNotSmall) {
        for (char& letter : s) letter = AsciiUpper(letter);
      }
      s[0] = AsciiUpper(s[0]);
    }
    result += s;
    previousCapital = capital;
  }
  return result;
}

}  // namespace telmira
