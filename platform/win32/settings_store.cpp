// Win32 implementation of the per-user settings store: the registry key
// HKEY_CURRENT_USER\Software\Orvanta\TELMIRA, opened for each access and closed again.
#include "platform/settings_store.h"

#include <array>

#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

constexpr const char* kProgramKey = "Software\\Orvanta\\TELMIRA";

// The program's RegistryBuffer: at most 80 characters and the terminating NUL. Texts are written
// as the whole buffer (data size 81) and read into it, up to the first NUL.
constexpr std::size_t kRegistryBufferSize = 81;

class RegistrySettingsStore final : public SettingsStore {
 public:
  // `subKey` under HKEY_CURRENT_USER.
  explicit RegistrySettingsStore(std::string subKey) : subKey_(std::move(subKey)) {}

  bool KeyExists() override {
    UniqueKeyHolder key;
    return ::RegOpenKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
  }

  std::optional<std::string> QueryText(std::string_view name) override {
    UniqueKeyHolder key;
    if (!Open(key, KEY_READ)) return std::nullopt;
    std::array<char, kRegistryBufferSize> buffer{};
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    const std::string valueName(name);
    if (::RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
      // ERROR_MORE_DATA: the stored text does not fit the buffer, which the program cannot read.
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::string text(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    return text.substr(0, text.find('\0'));
  }

  std::optional<std::uint32_t> QueryNumber(std::string_view name) override {
    UniqueKeyHolder key;
    if (!Open(key, KEY_READ)) return std::nullopt;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    const std::string valueName(name);
    if (::RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }

  bool SetText(std::string_view name, std::string_view value) override {
    // The caller keeps texts within the buffer; a longer one would be cut, so it is not stored.
    if (value.size() >= kRegistryBufferSize) return false;
    UniqueKeyHolder key;
    if (!Create(key)) return false;
    std::array<char, kRegistryBufferSize> buffer{};
    std::copy(value.begin(), value.end(), buffer.begin());
    const std::string valueName(name);
    return ::RegSetValueExA(key.get(), valueName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(buffer.data()),
                            static_cast<DWORD>(buffer.size())) == ERROR_SUCCESS;
  }

  // The counters live in a key of their own beside the program's (a subkey would create the
  // program's key), and a named mutex of the session makes each increment one step of its own.
  std::optional<std::uint32_t> NextCounterValue(std::string_view name,
                                                std::uint32_t count = 1) override {
    if (count == 0) count = 1;
    win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, L"Local\\TelmiraCounters"));
    if (!mutex.valid()) return std::nullopt;
    const DWORD waited = ::WaitForSingleObject(mutex.get(), 2000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return std::nullopt;
    std::optional<std::uint32_t> next;
    UniqueKeyHolder key;
    const std::string counters = subKey_ + " Counters";
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, counters.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr) == ERROR_SUCCESS) {
      const std::string valueName(name);
      DWORD value = 0, type = 0, size = sizeof value;
      if (::RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
          type != REG_DWORD || size != sizeof value) {
        value = 0;
      }
      value += count;  // after 4294967295 comes 0
      if (::RegSetValueExA(key.get(), valueName.c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS) {
        next = value;
      }
    }
    ::ReleaseMutex(mutex.get());
    return next;
  }

  bool SetNumber(std::string_view name, std::uint32_t value) override {
    UniqueKeyHolder key;
    if (!Create(key)) return false;
    const DWORD number = value;
    const std::string valueName(name);
    return ::RegSetValueExA(key.get(), valueName.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&number), sizeof number) == ERROR_SUCCESS;
  }

 private:
  using UniqueKeyHolder = win32::UniqueKey;

  bool Open(UniqueKeyHolder& key, REGSAM access) {
    return ::RegOpenKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, access, key.put()) ==
           ERROR_SUCCESS;
  }

  // Opened for reading and writing, created when missing.
  bool Create(UniqueKeyHolder& key) {
    return ::RegCreateKeyExA(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(),
                             nullptr) == ERROR_SUCCESS;
  }

  std::string subKey_;
};

}  // namespace

std::unique_ptr<SettingsStore> MakeSystemSettingsStore() {
  return std::make_unique<RegistrySettingsStore>(kProgramKey);
}

// On Windows the folder is a key below HKEY_CURRENT_USER (a relative registry path).
std::unique_ptr<SettingsStore> MakeSettingsStoreIn(const std::string& folder) {
  return std::make_unique<RegistrySettingsStore>(folder);
}

}  // namespace telmira::platform
