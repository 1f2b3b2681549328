// Win32 implementation of the INI file beside the program: the private-profile API.
//
// Where the PC's ANSI code page can spell the file's path, the ANSI calls are used: they take the
// program's Windows-1251 text byte for byte, so the file holds the bytes as they were written. A
// path it cannot spell (a Cyrillic folder on a PC of another language) is reached through the wide
// calls, with the texts converted from and to Windows-1251 (the system then writes the file in its
// ANSI code page, where characters it lacks become "?").
#include "platform/ini_file.h"

#include <map>
#include <optional>

#include "platform/win32/windows_api.h"
#include "text/string_helpers.h"

namespace telmira::platform {
namespace {

using win32::Cp1251FromWide;
using win32::WideFromCp1251;

// The path in the ANSI code page, or none when a character of it has no place there.
std::optional<std::string> AnsiPath(const std::string& cp1251Path) {
  const std::wstring wide = WideFromCp1251(cp1251Path);
  if (wide.empty()) return std::string();
  BOOL lossy = FALSE;
  const int length =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) return std::nullopt;
  std::string path(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        path.data(), length, nullptr, nullptr);
  return path;
}

// Calls `read(buffer, size)` with growing buffers until what it gives fits with room to spare
// (the profile calls report a cut text as size - 1, a cut section as size - 2).
template <typename Char, typename Read>
std::basic_string<Char> ReadGrowing(DWORD spare, Read read) {
  for (DWORD size = 1024;; size *= 4) {
    std::basic_string<Char> buffer(size, Char{});
    const DWORD got = read(buffer.data(), size);
    if (got + spare < size || size >= (1u << 24)) {
      buffer.resize(got);
      return buffer;
    }
  }
}

// "key=value\0key=value\0\0" as its entries.
std::vector<std::string> SectionEntries(const std::string& block) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find('\0', pos);
    if (end == std::string::npos) end = block.size();
    if (end == pos) break;
    entries.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

class ProfileIniFile final : public IniFile {
 public:
  explicit ProfileIniFile(const std::string& cp1251Path)
      : ansiPath_(AnsiPath(cp1251Path)), widePath_(WideFromCp1251(cp1251Path)) {}

  // What was read is kept until this object writes the file: a run reads each entry once.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) override {
    const std::string memo =
        Folded(section) + '\0' + Folded(key) + '\0' + std::string(defaultValue);
    auto known = strings_.find(memo);
    if (known != strings_.end()) return known->second;
    return strings_[memo] = ReadStringFromFile(section, key, defaultValue);
  }

  std::vector<std::string> ReadSectionValues(std::string_view section) override {
    const std::string memo = Folded(section);
    auto known = sections_.find(memo);
    if (known != sections_.end()) return known->second;
    return sections_[memo] = ReadSectionFromFile(section);
  }

  bool WriteString(std::string_view section, std::string_view key,
                   std::string_view value) override {
    strings_.clear();
    sections_.clear();
    return WriteStringToFile(section, key, value);
  }

  bool WriteStrings(std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& entries) override {
    strings_.clear();
    sections_.clear();
    // The section is written whole, as the profile functions do in one write of the file: its
    // entries as they are, each given key set in its place or added at the end.
    for (const auto& [key, value] : entries) {
      if ((std::string(section) + key + value).find_first_of("\r\n") != std::string::npos)
        return false;
      if (key.find('=') != std::string::npos) return false;
    }
    std::vector<std::string> lines = ReadSectionFromFile(section);
    for (const auto& [key, value] : entries) {
      bool found = false;
      for (std::string& line : lines) {
        std::string_view name = std::string_view(line).substr(0, line.find('='));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (EqualIgnoringAsciiCase(name, key)) {
          line = key + "=" + value;
          found = true;
          break;
        }
      }
      if (!found) lines.push_back(key + "=" + value);
    }
    std::string block;
    for (const std::string& line : lines) block += line + '\0';
    block += '\0';
    const std::string s(section);
    if (ansiPath_) {
      return ::WritePrivateProfileSectionA(s.c_str(), block.c_str(), ansiPath_->c_str()) != FALSE;
    }
    return ::WritePrivateProfileSectionW(WideFromCp1251(s).c_str(), WideFromCp1251(block).c_str(),
                                         widePath_.c_str()) != FALSE;
  }

 private:
  static std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }

  std::string ReadStringFromFile(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) {
    const std::string s(section), k(key), d(defaultValue);
    if (ansiPath_) {
      return ReadGrowing<char>(1, [&](char* buffer, DWORD size) {
        return ::GetPrivateProfileStringA(s.c_str(), k.c_str(), d.c_str(), buffer, size,
                                          ansiPath_->c_str());
      });
    }
    const std::wstring ws = WideFromCp1251(s), wk = WideFromCp1251(k), wd = WideFromCp1251(d);
    return Cp1251FromWide(ReadGrowing<wchar_t>(1, [&](wchar_t* buffer, DWORD size) {
      return ::GetPrivateProfileStringW(ws.c_str(), wk.c_str(), wd.c_str(), buffer, size,
                                        widePath_.c_str());
    }));
  }

  std::vector<std::string> ReadSectionFromFile(std::string_view section) {
    const std::string s(section);
    if (ansiPath_) {
      return SectionEntries(ReadGrowing<char>(2, [&](char* buffer, DWORD size) {
        return ::GetPrivateProfileSectionA(s.c_str(), buffer, size, ansiPath_->c_str());
      }));
    }
    const std::wstring ws = WideFromCp1251(s);
    return SectionEntries(Cp1251FromWide(ReadGrowing<wchar_t>(2, [&](wchar_t* buffer, DWORD size) {
      return ::GetPrivateProfileSectionW(ws.c_str(), buffer, size, widePath_.c_str());
    })));
  }

  bool WriteStringToFile(std::string_view section, std::string_view key, std::string_view value) {
    // A line break inside an entry would add lines (whole sections) to the file.
    for (std::string_view part : {section, key, value}) {
      if (part.find_first_of("\r\n") != std::string_view::npos) return false;
    }
    const std::string s(section), k(key), v(value);
    if (ansiPath_) {
      return ::WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), ansiPath_->c_str()) !=
             FALSE;
    }
    return ::WritePrivateProfileStringW(WideFromCp1251(s).c_str(), WideFromCp1251(k).c_str(),
                                        WideFromCp1251(v).c_str(), widePath_.c_str()) != FALSE;
  }

  std::optional<std::string> ansiPath_;
  std::wstring widePath_;
  std::map<std::string, std::string> strings_;
  std::map<std::string, std::vector<std::string>> sections_;
};

}  // namespace

std::unique_ptr<IniFile> MakeSystemIniFile(const std::string& cp1251Path) {
  return std::make_unique<ProfileIniFile>(cp1251Path);
}

}  // namespace telmira::platform
