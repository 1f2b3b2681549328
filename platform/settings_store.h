// Platform layer: the per-user settings store of TELMIRA (portable interface, no system header).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telmira::platform {

// The four remembered values (COMPORT, SPEED, WAIT, LOGFILE) in place of a registry key. Each call
// is one access of its own: nothing stays open between calls. Texts are Windows-1251 of any length;
// the 81-byte rule of the program's buffer is applied by the caller. Failures are reported by the
// results only (the program ignores them).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // True once the store exists (the first value was written by any run).
  virtual bool KeyExists() = 0;

  // None when the store or the value is missing, or the value is of the other type.
  virtual std::optional<std::string> QueryText(std::string_view name) = 0;
  virtual std::optional<std::uint32_t> QueryNumber(std::string_view name) = 0;

  // Creates the store when missing. Two runs writing at the same moment lose no value.
  virtual bool SetText(std::string_view name, std::string_view value) = 0;
  virtual bool SetNumber(std::string_view name, std::uint32_t value) = 0;

  // A counter kept beside the remembered values but not one of them (KeyExists does not change
  // for it). Adds `count` (at least 1) to the counter `name` (a missing one counts as 0; after
  // 4294967295 comes 0) and gives the new value, in one access that runs at the same moment cannot
  // interleave: each gets values of its own, the `count` values up to the one given. None when no
  // counter can be kept, which is what this default does.
  virtual std::optional<std::uint32_t> NextCounterValue(std::string_view /*name*/,
                                                        std::uint32_t /*count*/ = 1) {
    return std::nullopt;
  }
};

// The user's store: $XDG_CONFIG_HOME/telmira/settings, or ~/.config/telmira/settings when
// XDG_CONFIG_HOME is unset or not absolute.
std::unique_ptr<SettingsStore> MakeSystemSettingsStore();

// A store kept in `folder` (created on the first write); for tests and for the system store.
std::unique_ptr<SettingsStore> MakeSettingsStoreIn(const std::string& folder);

}  // namespace telmira::platform
