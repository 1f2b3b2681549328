// POSIX implementation of the INI file beside the program: private-profile reads of the file as it
// was on disk at the first read, and writes that replace it atomically under a lock.
#include "platform/ini_file.h"

#include <fcntl.h>

#include <optional>

#include "platform/files.h"
#include "platform/posix/locked_file.h"
#include "platform/posix/system_text.h"
#include "text/charset.h"
#include "text/ini_document.h"

namespace telmira::platform {
namespace {

// The new text of the INI file in the encoding its old bytes were in: a file that was read as
// Windows-1251 (non-ASCII bytes that are no valid UTF-8) stays Windows-1251; any other, a new one
// included, is UTF-8, with its byte-order mark kept.
std::string InFileEncoding(std::string_view oldBytes, const std::string& cp1251Text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (HasNonAscii(oldBytes) && !IsValidUtf8(oldBytes)) return cp1251Text;
  std::string utf8 = Cp1251ToUtf8(cp1251Text);
  if (oldBytes.substr(0, kBom.size()) == kBom) utf8.insert(0, kBom);
  return utf8;
}

class PosixIniFile final : public IniFile {
 public:
  explicit PosixIniFile(const std::string& cp1251Path)
      : path_(FindCaseInsensitivePath(ToSystemText(cp1251Path))) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) override {
    auto value = Load().Value(section, key);
    return value ? *value : std::string(defaultValue);
  }

  std::vector<std::string> ReadSectionValues(std::string_view section) override {
    return Load().SectionValues(section);
  }

  bool WriteString(std::string_view section, std::string_view key,
                   std::string_view value) override {
    return WriteStrings(section, {{std::string(key), std::string(value)}});
  }

  bool WriteStrings(std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& entries) override {
    // The lock is taken on the folder that holds the file, so that no stray lock file is left
    // beside the program; the folder exists whenever the file can be written at all.
    auto slash = path_.rfind('/');
    std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    return RunUnderExclusiveLock(folder, O_RDONLY | O_DIRECTORY, 0, [&] {
      // A file that is there but cannot be read whole is not rewritten: the rewrite would lose
      // its other entries. A refused entry (a line break in it) leaves the file as it is.
      std::string bytes;
      if (ReadSmallFile(path_, bytes) == SmallFileRead::Failed) return false;
      IniDocument document(ExternalTextToCp1251(bytes));
      for (const auto& [key, value] : entries) {
        if (!document.Set(section, key, value)) return false;
      }
      // A file that already says so is left alone: a run that writes back what it read (the
      // remembered log path) pays no rewrite and no flush to the disk.
      const std::string text = InFileEncoding(bytes, document.Text());
      if (text != bytes && ReplaceFileAtomically(path_, text) != 0) return false;
      loaded_ = std::move(document);
      return true;
    });
  }

 private:
  // The file as the first read found it (a missing or unreadable file reads as an empty one), with
  // this object's own writes: a run reads its INI file once.
  const IniDocument& Load() {
    if (!loaded_) {
      std::string bytes;
      loaded_ = ReadSmallFile(path_, bytes) == SmallFileRead::Whole
                    ? IniDocument(ExternalTextToCp1251(bytes))
                    : IniDocument();
    }
    return *loaded_;
  }

  std::string path_;
  std::optional<IniDocument> loaded_;
};

}  // namespace

std::unique_ptr<IniFile> MakeSystemIniFile(const std::string& cp1251Path) {
  return std::make_unique<PosixIniFile>(cp1251Path);
}

}  // namespace telmira::platform
