// Platform layer: an INI file over a read-only one of defaults (portable, no system header). An
// installed program reads the user's own INI file over the system-wide one (/etc/telmira/).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace telmira::platform {

// Reads a key from `own` when it is there, else from `defaults`; a section comes whole from `own`
// when `own` has entries in it, else whole from `defaults`, so a user's INIT-MODEM replaces the
// system's rather than mixing with it. Writes go to `own` only: a run never changes `defaults`.
class LayeredIniFile final : public IniFile {
 public:
  LayeredIniFile(std::unique_ptr<IniFile> own, std::unique_ptr<IniFile> defaults)
      : own_(std::move(own)), defaults_(std::move(defaults)) {}

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) override {
    // A NUL cannot stand in an INI value, so it tells a missing key from an empty one.
    static constexpr std::string_view kMissing("\0", 1);
    std::string value = own_->ReadString(section, key, kMissing);
    if (value != kMissing) return value;
    return defaults_->ReadString(section, key, defaultValue);
  }

  std::vector<std::string> ReadSectionValues(std::string_view section) override {
    std::vector<std::string> values = own_->ReadSectionValues(section);
    return values.empty() ? defaults_->ReadSectionValues(section) : values;
  }

  bool WriteString(std::string_view section, std::string_view key,
                   std::string_view value) override {
    return own_->WriteString(section, key, value);
  }

  bool WriteStrings(std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& entries) override {
    return own_->WriteStrings(section, entries);
  }

 private:
  std::unique_ptr<IniFile> own_;
  std::unique_ptr<IniFile> defaults_;
};

}  // namespace telmira::platform
