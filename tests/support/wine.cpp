// Runs the Windows build's programs under Wine for the end-to-end tests.
#include "tests/support/wine.h"

#include <string_view>

namespace telmira::testing {

bool WineAvailable() {
  // string_view compares the characters; a plain != between two literals would compare addresses.
  return std::string_view(TELMIRA_WIN32_BIN_DIR) != "" &&
         std::string_view(TELMIRA_WINEPREFIX) != "";
}

std::filesystem::path WindowsBinDir() { return TELMIRA_WIN32_BIN_DIR; }
std::filesystem::path WinePrefix() { return TELMIRA_WINEPREFIX; }

std::filesystem::path BuiltWindowsProgram(const std::string& name) {
  return WindowsBinDir() / name;
}

std::map<std::string, std::string> WineEnvironment() {
  return {{"WINEPREFIX", WinePrefix().string()},
          {"WINEARCH", "win32"},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree=;mshtml="}};
}

ProcessResult RunUnderWine(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           ProcessOptions options) {
  // emplace leaves names that are already set alone, so a caller's own WINEPREFIX wins over the
  // shared one.
  for (const auto& [name, value] : WineEnvironment()) options.env.emplace(name, value);
  std::vector<std::string> wineArgs{exe.string()};
  wineArgs.insert(wineArgs.end(), args.begin(), args.end());
  return RunProcess("/usr/bin/wine", wineArgs, options);
}

std::string CopyWinePrefix(const std::filesystem::path& copy) {
  // `copy` must not exist yet: cp would put the prefix inside an existing folder instead of making
  // it the prefix.
  const ProcessResult result = RunProcess("/bin/cp", {"-a", WinePrefix().string(), copy.string()});
  if (result.exitCode == 0) return "";
  return "cannot copy the Wine prefix to " + copy.string() + ": " + result.err;
}

void EndWineServer(const std::filesystem::path& prefix) {
  ProcessOptions options;
  options.env = WineEnvironment();
  // This must replace the shared prefix set by WineEnvironment, or -k would end the server the
  // other Wine cases use.
  options.env["WINEPREFIX"] = prefix.string();
  RunProcess("/usr/bin/wineserver", {"-k"}, options);
}

// A relative path is taken from the test's current folder: "a/b" in /tmp becomes Z:\tmp\a\b.
std::string WindowsPath(const std::filesystem::path& unixPath) {
  // Wine maps the Unix root to drive Z: in every new prefix.
  std::string text = "Z:" + std::filesystem::absolute(unixPath).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace telmira::testing
