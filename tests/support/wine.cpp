// Runs the Windows build's programs under Wine for the end-to-end tests.
#include "tests/support/wine.h"

#include <string_view>

namespace telmira::testing {

bool WineAvailable() {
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
  for (const auto& [name, value] : WineEnvironment()) options.env.emplace(name, value);
  std::vector<std::string> wineArgs{exe.string()};
  wineArgs.insert(wineArgs.end(), args.begin(), args.end());
  return RunProcess("/usr/bin/wine", wineArgs, options);
}

std::string CopyWinePrefix(const std::filesystem::path& copy) {
  namespace fs = std::filesystem;
  // The prefix is in use while it is copied: its wineserver saves the registry now and then into
  // a temporary file that it renames over the old one. A file that is gone by the time it is
  // reached is left out; the registry files are replaced whole, so each copy is the old or the new.
  std::error_code error;
  fs::create_directories(copy, error);
  if (error) return "cannot make " + copy.string() + ": " + error.message();
  const fs::path from = WinePrefix();
  fs::recursive_directory_iterator walk(from, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path source = walk->path();
    const fs::path target = copy / source.lexically_relative(from);
    const fs::file_status status = walk->symlink_status(error);
    if (error) {
      if (error == std::errc::no_such_file_or_directory) {
        error.clear();
        continue;
      }
      break;
    }
    if (fs::is_symlink(status)) {
      const fs::path link = fs::read_symlink(source, error);
      if (!error) fs::create_symlink(link, target, error);
      walk.disable_recursion_pending();
    } else if (fs::is_directory(status)) {
      fs::create_directory(target, source, error);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(source, target, error);
    }
    if (error == std::errc::no_such_file_or_directory) error.clear();
    if (error)
      return "cannot copy " + source.string() + " to " + target.string() + ": " + error.message();
  }
  if (error) return "cannot copy the Wine prefix to " + copy.string() + ": " + error.message();
  return "";
}

void EndWineServer(const std::filesystem::path& prefix) {
  ProcessOptions options;
  options.env = WineEnvironment();
  options.env["WINEPREFIX"] = prefix.string();
  RunProcess("/usr/bin/wineserver", {"-k"}, options);
}

std::string WindowsPath(const std::filesystem::path& unixPath) {
  // Wine maps the Unix root to drive Z: in every new prefix.
  std::string text = "Z:" + std::filesystem::absolute(unixPath).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace telmira::testing
