// What the platform interface tests (system_interfaces_test.cpp) need of the system they run on
// beyond the interfaces themselves: one implementation natively (system_hooks_posix.cpp), one in
// the Windows test program (tests/win32/platform), whose serial line and settings key the native
// runner under Wine prepares. Portable: no system header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace telmira::testing {

// The two ends of a serial line joined like a null-modem cable, as port names the system's serial
// port opens; none when the test run gives no such line.
struct SerialLine {
  std::string endA;
  std::string endB;
};
std::optional<SerialLine> NullModemLine();

// A port name that names no device.
std::string MissingSerialPort();

// The calling thread, for ThreadIsWaiting.
std::uint64_t CurrentThreadId();
// Whether that thread of this process is asleep in a wait of the system, so that what it waits
// for may come now and be seen to wake it. Where the system does not tell, true after a moment.
bool ThreadIsWaiting(std::uint64_t thread);

// A folder of the test's own under the system's temporary folder, removed with everything in it
// at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("telmira-platform-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A name in the folder as the program's interfaces take it (Windows-1251 text; ASCII here).
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A place for a settings store of the test's own (MakeSettingsStoreIn), empty until the store
// writes: a folder in `scratch` natively; on Windows a registry key below this run's own key,
// which the test program deletes at its end. `name` tells the places of one case apart.
std::string SettingsPlace(const ScratchFolder& scratch, const std::string& name);

}  // namespace telmira::testing
