// Win32 implementation of the INI file beside the program: the private-profile API.
//
// The ANSI calls take the program's Windows-1251 text byte for byte, so the file holds the bytes as
// they were written. The file's path goes through the same calls (the PC's ANSI code page).
#include "platform/ini_file.h"

#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

class ProfileIniFile final : public IniFile {
 public:
  explicit ProfileIniFile(std::string cp1251Path) : path_(std::move(cp1251Path)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) override {
    const std::string s(section), k(key), d(defaultValue);
    // GetPrivateProfileString reports a value cut at the buffer as size - 1: grow and ask again.
    for (DWORD size = 1024;; size *= 4) {
      std::string buffer(size, '\0');
      const DWORD got = ::GetPrivateProfileStringA(s.c_str(), k.c_str(), d.c_str(), buffer.data(),
                                                   size, path_.c_str());
      if (got + 1 < size || size >= (1u << 24)) {
        buffer.resize(got);
        return buffer;
      }
    }
  }

  std::vector<std::string> ReadSectionValues(std::string_view section) override {
    const std::string s(section);
    for (DWORD size = 4096;; size *= 4) {
      std::string buffer(size, '\0');
      const DWORD got = ::GetPrivateProfileSectionA(s.c_str(), buffer.data(), size, path_.c_str());
      if (got + 2 < size || size >= (1u << 24)) {
        // "key=value\0key=value\0\0"
        std::vector<std::string> entries;
        std::size_t pos = 0;
        while (pos < got) {
          const std::size_t end = buffer.find('\0', pos);
          if (end == std::string::npos || end == pos) break;
          entries.push_back(buffer.substr(pos, end - pos));
          pos = end + 1;
        }
        return entries;
      }
    }
  }

  bool WriteString(std::string_view section, std::string_view key,
                   std::string_view value) override {
    // A line break inside an entry would add lines (whole sections) to the file.
    for (std::string_view part : {section, key, value}) {
      if (part.find_first_of("\r\n") != std::string_view::npos) return false;
    }
    const std::string s(section), k(key), v(value);
    return ::WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), path_.c_str()) != FALSE;
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<IniFile> MakeSystemIniFile(const std::string& cp1251Path) {
  return std::make_unique<ProfileIniFile>(cp1251Path);
}

}  // namespace telmira::platform
