// The platform interface tests' hooks on Windows, for platform_interface_tests.exe under Wine: the
// native runner (tests/platform/platform_wine_e2e_test.cpp) links two COM ports of the prefix to
// the ends of a null-modem line it relays and names them in TELMIRA_TEST_NULL_MODEM ("COM7,COM8");
// the settings stores are keys below a key of this run, deleted at its end.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/platform/system_hooks.h"

namespace telmira::testing {
namespace {

const std::string& RunKey() {
  static const std::string key =
      "Software\\Telmira platform tests\\" + std::to_string(::GetCurrentProcessId());
  return key;
}

class DeleteRunKey : public ::testing::Environment {
 public:
  void TearDown() override { ::RegDeleteTreeA(HKEY_CURRENT_USER, RunKey().c_str()); }
};

[[maybe_unused]] const auto* const kDeleteRunKey =
    ::testing::AddGlobalTestEnvironment(new DeleteRunKey);

}  // namespace

std::optional<SerialLine> NullModemLine() {
  const char* names = std::getenv("TELMIRA_TEST_NULL_MODEM");
  if (names == nullptr) return std::nullopt;
  const std::string line(names);
  const auto comma = line.find(',');
  if (comma == std::string::npos) return std::nullopt;
  return SerialLine{line.substr(0, comma), line.substr(comma + 1)};
}

std::string MissingSerialPort() { return "COM199"; }

std::uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

bool ThreadIsWaiting(std::uint64_t) {
  // Windows tells no thread's wait to another thread of the process in a way Wine keeps: a
  // moment is given instead.
  ::Sleep(20);
  return true;
}

std::string SettingsPlace(const ScratchFolder& scratch, const std::string& name) {
  // A key of its own for each scratch folder: the folder's unique name.
  return RunKey() + "\\" + scratch.path().filename().string() + "\\" + name;
}

}  // namespace telmira::testing
