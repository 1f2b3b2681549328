// Platform layer: the INI file beside the program (portable interface, no system header).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telmira::platform {

// A private-profile file: every write changes it on disk at once. Reads may see the file as an
// earlier read found it (the POSIX one reads it once, a run's settings do not change under it),
// with this object's own writes. Section and key names are compared without regard to ASCII letter
// case; a missing section is created on write; the rest of the file is kept as it was. Texts are
// Windows-1251.
class IniFile {
 public:
  virtual ~IniFile() = default;

  // The value of the first `key` in `section`, or `defaultValue` when there is none.
  virtual std::string ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) = 0;

  // The "key=value" entries of `section`, in file order; empty when the section is missing.
  virtual std::vector<std::string> ReadSectionValues(std::string_view section) = 0;

  // Sets `key` in `section`. Returns false when the file could not be written (the caller ignores
  // it: the file then stays as it was).
  virtual bool WriteString(std::string_view section, std::string_view key,
                           std::string_view value) = 0;

  // Sets every ("key", "value") of `entries` in `section` as WriteString does, in one change of
  // the file: another program reading it meanwhile sees all of them or none (a second run that
  // starts at the same moment never takes half of a section of defaults for the whole). Returns
  // false, the file staying as it was, when it could not be written or an entry was refused.
  virtual bool WriteStrings(std::string_view section,
                            const std::vector<std::pair<std::string, std::string>>& entries) = 0;
};

// The INI file at `cp1251Path`. On disk it is UTF-8 text; a file that is not valid UTF-8 is read
// as Windows-1251 bytes. A write replaces the file atomically.
std::unique_ptr<IniFile> MakeSystemIniFile(const std::string& cp1251Path);

}  // namespace telmira::platform
