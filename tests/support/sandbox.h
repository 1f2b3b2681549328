// The one sandbox of the end-to-end tests of telmira: a copy of the built program in a folder of
// its own (its INI file and log lie beside it), a working folder, and remembered settings of its
// own. The program under test is a parameter: the native build, or the Windows build run as
// `wine telmira.exe` in the test run's Wine prefix. Every end-to-end suite runs its table of cases
// against both (TEST_P over kBuilds); the Wine instance skips itself without a Windows build.
//
// The Wine cases share the prefix, so its registry key and its COM5 link are shared too: they run
// one at a time (the ctest resource lock "wine_prefix", set by tests/support/telmira_tests.cmake),
// and each sandbox deletes the program's registry key when it is made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace telmira::testing {

enum class Build { kNative, kWine };

// answer_boxes.sh's exit code when the program did not start under Wine within its start limit
// (the loader never had the server's answers); 124 is its code for a box that did not come.
inline constexpr int kWineStartStalled = 125;
inline constexpr Build kBuilds[] = {Build::kNative, Build::kWine};

inline void PrintTo(Build build, std::ostream* out) {
  *out << (build == Build::kWine ? "Wine" : "Native");
}

// "Native" or "Wine": the instance names of the parameterised suites.
std::string BuildParamName(const ::testing::TestParamInfo<Build>& info);

// One remembered value as the store holds it. On Windows the registry type and data size too
// ("REG_SZ" and 81; "REG_DWORD" and 4); the native store has neither (empty and 0).
struct RememberedValue {
  std::optional<std::string> text;
  std::optional<std::uint32_t> number;
  std::string registryType;
  std::size_t dataSize = 0;
};

class TelmiraSandbox {
 public:
  explicit TelmiraSandbox(Build build);
  ~TelmiraSandbox();
  TelmiraSandbox(const TelmiraSandbox&) = delete;
  TelmiraSandbox& operator=(const TelmiraSandbox&) = delete;

  Build build() const { return build_; }
  bool wine() const { return build_ == Build::kWine; }
  // The native build shows its boxes as lines on standard output; telmira.exe shows real message
  // boxes, which return at once without a display, so nothing of them is seen.
  bool BoxesOnStandardOutput() const { return !wine(); }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path programDir() const { return root() / "bin"; }
  std::filesystem::path workDir() const { return root() / "work"; }
  std::filesystem::path program() const;

  // A path as the program under test takes it on its command line (Z:\... under Wine).
  std::string PathArg(const std::filesystem::path& path) const;
  // The same path as the program writes it into its files (logs, INI file, plug-in texts).
  std::string ProgramSidePath(const std::filesystem::path& path) const { return PathArg(path); }
  // The folder separator of the program under test.
  char Separator() const { return wine() ? '\\' : '/'; }

  // A plug-in of the build under test: `folder` "plugins" (the examples) or "plugin-fixtures".
  std::filesystem::path BuiltPlugIn(const std::string& folder, const std::string& name) const;

  // Files beside the program and in the working folder ("" when missing).
  std::string Ini() const;
  void WriteIni(const std::string& text) const;
  std::string Log() const;  // telmira.log beside the program
  // How a log line ends: LF on Linux (UTF-8), CR LF from the Windows program.
  std::string LogEnd() const { return wine() ? "\r\n" : "\n"; }
  std::string Work(const std::string& name) const;

  // The port name that reaches `device` (a pseudo-terminal): the device itself natively, "COM5"
  // under Wine (the prefix's COM5 is linked to it).
  std::string PortFor(const std::string& device) const;

  // The remembered values (COMPORT, SPEED, WAIT, LOGFILE) by name; empty when none is stored.
  std::map<std::string, RememberedValue> Remembered() const;

  ProcessOptions Options(const std::map<std::string, std::string>& env = {}) const;
  ProcessResult Run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) const;
  // The same with another copy of the program (in a folder of the test's choosing).
  ProcessResult RunCopy(const std::filesystem::path& copy,
                        const std::vector<std::string>& args) const;
  // Under Wine only: runs the program on a display of its own (answer_boxes.sh, with a copy of the
  // prefix whose wineserver starts on that display) and answers `boxes` message boxes with Return,
  // one after the other. `out` holds a "box: <caption>" line for each; the exit code is the
  // program's. The copy's registry is the shared prefix's as last saved: give the time limit (-W)
  // explicitly. An attempt whose Wine start-up stalled (kWineStartStalled) is made once more.
  ProcessResult RunAnsweringBoxes(const std::vector<std::string>& args, int boxes,
                                  const std::map<std::string, std::string>& env = {}) const;
  std::unique_ptr<BackgroundProcess> Start(
      const std::vector<std::string>& args,
      const std::map<std::string, std::string>& env = {}) const;

 private:
  Build build_;
  TempDir root_;
};

// The base of the parameterised end-to-end suites: a sandbox of the build under test, or a skip
// when that build is not there.
class EndToEnd : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override;
  TelmiraSandbox& sandbox() { return *sandbox_; }
  bool wine() const { return GetParam() == Build::kWine; }

 private:
  std::unique_ptr<TelmiraSandbox> sandbox_;
};

}  // namespace telmira::testing
