// File names the program derives from its own path.
#pragma once

#include <string>
#include <string_view>

namespace telmira {

// The path with its extension replaced (or added): "/opt/telmira" gives "/opt/telmira.INI" and
// "C:\a.b\x.exe" gives "C:\a.b\x.INI"; a dot in a folder name is not an extension.
inline std::string ChangeFileExt(std::string_view path, std::string_view extension) {
  auto slash = path.find_last_of("/\\");
  auto dot = path.rfind('.');
  std::size_t cut = path.size();
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) cut = dot;
  return std::string(path.substr(0, cut)) + std::string(extension);
}

}  // namespace telmira
