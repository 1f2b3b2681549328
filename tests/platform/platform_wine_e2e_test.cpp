// The platform interface tests on the Windows implementation: platform_interface_tests.exe (the
// cases of system_interfaces_test.cpp, built by the Windows build) run under Wine, one suite a
// case. The serial suite gets a null-modem line: two pseudo-terminals relayed in this process, each
// linked to a COM port of the run's prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/null_modem.h"
#include "tests/support/wine.h"

namespace telmira {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;

// The COM ports of the prefix that the serial suite's line takes (the sandbox's COM5 is another).
constexpr const char* kLinePorts[] = {"com7", "com8"};

// A link of the prefix from a COM port to a device, removed again at the end.
class PortLink {
 public:
  PortLink(const std::string& port, const std::string& device)
      : link_(testing::WinePrefix() / "dosdevices" / port) {
    std::error_code ignored;
    fs::remove(link_, ignored);
    fs::create_symlink(device, link_);
  }
  ~PortLink() {
    std::error_code ignored;
    fs::remove(link_, ignored);
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

 private:
  fs::path link_;
};

class PlatformInterfacesUnderWine : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testing::WineAvailable()) GTEST_SKIP() << "no Windows build or Wine prefix";
    exe_ = testing::BuiltWindowsProgram("platform_interface_tests.exe");
    ASSERT_TRUE(fs::exists(exe_)) << exe_;
  }

  ProcessResult RunSuite(const std::string& suite, ProcessOptions options) {
    // Far beyond the suite's own few seconds: only a hang reaches it.
    options.timeout = std::chrono::seconds(150);
    return testing::RunUnderWine(exe_, {"--gtest_filter=" + suite + ".*", "--gtest_color=no"},
                                 options);
  }

  fs::path exe_;
};

TEST_P(PlatformInterfacesUnderWine, EveryCaseOfTheSuitePasses) {
  const std::string suite = GetParam();
  ProcessOptions options;
  std::unique_ptr<testing::NullModem> line;
  std::unique_ptr<PortLink> endA, endB;
  if (suite == "SystemSerialPort") {
    line = std::make_unique<testing::NullModem>();
    endA = std::make_unique<PortLink>(kLinePorts[0], line->endA());
    endB = std::make_unique<PortLink>(kLinePorts[1], line->endB());
    options.env["TELMIRA_TEST_NULL_MODEM"] = "COM7,COM8";
  }
  const ProcessResult result = RunSuite(suite, options);
  const std::string output = result.out + result.err;
  EXPECT_FALSE(result.timedOut) << output;
  EXPECT_EQ(result.exitCode, 0) << output;
  // The suite ran (its name is one the program knows) and skipped nothing.
  std::smatch passed;
  ASSERT_TRUE(std::regex_search(output, passed, std::regex(R"(\[  PASSED  \] (\d+) test)")))
      << output;
  EXPECT_GT(std::stoi(passed[1]), 0) << output;
  EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
  EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Suites, PlatformInterfacesUnderWine,
                         ::testing::Values("SystemEventLoop", "SystemDeadlineDeathTest",
                                           "SystemFiles", "SystemSettingsStore", "SystemIniFile",
                                           "SystemSerialPort", "SystemTcp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace telmira
