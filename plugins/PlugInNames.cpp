// The name rules of the plug-in search.
#include "plugins/PlugInNames.h"

#include "text/string_helpers.h"

namespace telmira {
namespace {

// Windows-1251 folding: A-Z, the capitals 0xC0..0xDF and Yo (0xA8), plus the few other letter pairs
// of the code page that differ only in case.
unsigned char FoldCase(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0xA8:
      return 0xB8;  // Yo
    case 0xAA:
      return 0xBA;  // Ukrainian Ye
    case 0xAF:
      return 0xBF;  // Yi
    case 0xB2:
      return 0xB3;  // Byelorussian-Ukrainian I
    case 0xA1:
      return 0xA2;  // short U
    case 0xA3:
      return 0xBC;  // Je
    case 0xA5:
      return 0xB4;  // Ghe with upturn
    case 0xBD:
      return 0xBE;  // Dze
    case 0x80:
      return 0x90;  // Dje
    case 0x81:
      return 0x83;  // Gje
    case 0x8A:
      return 0x9A;  // Lje
    case 0x8C:
      return 0x9C;  // Nje
    case 0x8D:
      return 0x9D;  // Kje
    case 0x8E:
      return 0x9E;  // Tshe
    case 0x8F:
      return 0x9F;  // Dzhe
    default:
      return c;
  }
}

}  // namespace

std::string PlugInFolderText(std::string folder, char separator) {
  if (separator == '\\') {
    auto at = folder.find(":\\\\");
    if (at != std::string::npos) folder.erase(at + 2, 1);
  }
  if (!folder.empty() && folder.back() != separator) folder += separator;
  return folder;
}

bool HasPlugInExtension(std::string_view name) {
  constexpr std::string_view kExtension = ".plg";
  if (name.size() < kExtension.size()) return false;
  return SamePlugInName(name.substr(name.size() - kExtension.size()), kExtension);
}

bool SamePlugInName(std::string_view a, std::string_view b) {
  return EqualIgnoringCase(a, b, FoldCase);
}

}  // namespace telmira
