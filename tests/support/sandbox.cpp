// The sandbox of telmira's end-to-end tests, for the native and the Windows build.
#include "tests/support/sandbox.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tests/support/wine.h"

namespace telmira::testing {
namespace fs = std::filesystem;

namespace {

// The native store: "NAME = "text"" and "NAME = number" lines (see platform/posix).
std::map<std::string, RememberedValue> ParseSettingsFile(const std::string& content) {
  std::map<std::string, RememberedValue> values;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 3);
    RememberedValue entry;
    if (!value.empty() && value.front() == '"') {
      std::string text;
      for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) {
          if (value[i + 1] == 'x' && i + 3 < value.size()) {
            text.push_back(static_cast<char>(std::stoi(value.substr(i + 2, 2), nullptr, 16)));
            i += 3;
          } else {
            text.push_back(value[++i]);
          }
        } else {
          text.push_back(value[i]);
        }
      }
      entry.text = text;
    } else {
      entry.number = static_cast<std::uint32_t>(std::stoul(value));
    }
    values[name] = entry;
  }
  return values;
}

// The registry key as telmira-regdump.exe lists it: "NAME\tTYPE\tSIZE\tVALUE" lines.
std::map<std::string, RememberedValue> ParseRegistryDump(const std::string& content) {
  std::map<std::string, RememberedValue> values;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const auto tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 3) continue;
    fields.push_back(line.substr(start));
    RememberedValue entry;
    entry.registryType = fields[1];
    entry.dataSize = std::stoul(fields[2]);
    if (fields[1] == "REG_SZ") entry.text = fields[3];
    if (fields[1] == "REG_DWORD") entry.number = static_cast<std::uint32_t>(std::stoul(fields[3]));
    values[fields[0]] = entry;
  }
  return values;
}

std::string ReadIfThere(const fs::path& path) { return fs::exists(path) ? ReadFile(path) : ""; }

}  // namespace

std::string BuildParamName(const ::testing::TestParamInfo<Build>& info) {
  return info.param == Build::kWine ? "Wine" : "Native";
}

TelmiraSandbox::TelmiraSandbox(Build build) : build_(build) {
  fs::create_directories(programDir());
  fs::create_directories(workDir());
  fs::create_directories(root() / "home");
  fs::create_directories(root() / "config" / "telmira");
  if (wine()) {
    fs::copy_file(BuiltWindowsProgram("telmira.exe"), program());
    // What an earlier case of the shared prefix remembered is gone before this one starts.
    const ProcessResult deleted =
        RunUnderWine(BuiltWindowsProgram("telmira-regdump.exe"), {"/delete"});
    if (deleted.exitCode != 0) {
      throw std::runtime_error("the remembered settings of an earlier case could not be deleted: " +
                               deleted.out + deleted.err);
    }
  } else {
    fs::copy_file(BuiltProgram("telmira"), program());
  }
}

TelmiraSandbox::~TelmiraSandbox() {
  // A failed case shows what the program logged: a rare failure on a loaded machine is then told
  // by its own record rather than found again.
  if (::testing::Test::HasFailure()) {
    const std::string log = Log();
    if (!log.empty()) std::cerr << "--- telmira.log of the failed case:\n" << log << "---\n";
  }
  if (wine()) {
    std::error_code ignored;
    fs::remove(WinePrefix() / "dosdevices" / "com5", ignored);
  }
}

fs::path TelmiraSandbox::program() const {
  return programDir() / (wine() ? "telmira.exe" : "telmira");
}

std::string TelmiraSandbox::PathArg(const fs::path& path) const {
  return wine() ? WindowsPath(path) : path.string();
}

fs::path TelmiraSandbox::BuiltPlugIn(const std::string& folder, const std::string& name) const {
  const fs::path lib = wine() ? WindowsBinDir().parent_path() / "lib" : fs::path(TELMIRA_LIB_DIR);
  return lib / folder / (name + ".plg");
}

std::string TelmiraSandbox::Ini() const { return ReadIfThere(programDir() / "telmira.INI"); }

void TelmiraSandbox::WriteIni(const std::string& text) const {
  WriteFile(programDir() / "telmira.INI", text);
}

std::string TelmiraSandbox::Log() const { return ReadIfThere(programDir() / "telmira.log"); }

std::string TelmiraSandbox::Work(const std::string& name) const {
  return ReadIfThere(workDir() / name);
}

std::string TelmiraSandbox::PortFor(const std::string& device) const {
  if (!wine()) return device;
  const fs::path link = WinePrefix() / "dosdevices" / "com5";
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_symlink(device, link);
  return "COM5";
}

std::map<std::string, RememberedValue> TelmiraSandbox::Remembered() const {
  if (!wine()) return ParseSettingsFile(ReadIfThere(root() / "config" / "telmira" / "settings"));
  ProcessResult dump = RunUnderWine(BuiltWindowsProgram("telmira-regdump.exe"), {});
  return ParseRegistryDump(dump.out);
}

ProcessOptions TelmiraSandbox::Options(const std::map<std::string, std::string>& env) const {
  ProcessOptions options;
  options.workingDir = workDir();
  options.env = {{"HOME", (root() / "home").string()},
                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                 {"LANG", "C.UTF-8"},
                 {"LC_ALL", "C.UTF-8"}};
  if (wine()) {
    for (const auto& [name, value] : WineEnvironment()) options.env[name] = value;
  }
  for (const auto& [name, value] : env) options.env[name] = value;
  options.timeout = std::chrono::seconds(60);  // a hang is a failure, not a wait
  return options;
}

ProcessResult TelmiraSandbox::Run(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) const {
  if (wine()) return RunUnderWine(program(), args, Options(env));
  return RunProcess(program(), args, Options(env));
}

ProcessResult TelmiraSandbox::RunAnsweringBoxes(
    const std::vector<std::string>& args, int boxes,
    const std::map<std::string, std::string>& env) const {
  // Now and then Wine's start-up in a fresh prefix copy on a display stalls before the program
  // runs a line of its own (the prefix's processes wait for each other). answer_boxes.sh starts
  // the prefix with a small program first and tells that stall by its exit code; only then is
  // the attempt made once more, in another fresh copy. Its own limits (the start, each box) lie
  // well inside the one here, which only a hang of the script itself reaches, and inside the case's
  // own.
  ProcessResult result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The shared prefix's wineserver was started without a display: a copy gets a server of its
    // own.
    const fs::path prefix = root() / ("prefix" + std::to_string(attempt));
    if (const std::string failed = CopyWinePrefix(prefix); !failed.empty()) {
      throw std::runtime_error(failed);
    }
    std::map<std::string, std::string> boxEnv = env;
    boxEnv["WINEPREFIX"] = prefix.string();
    boxEnv["WINE_WARMUP"] = BuiltWindowsProgram("telmira-regdump.exe").string();
    std::vector<std::string> command{
        (fs::path(TELMIRA_SOURCE_DIR) / "tests/support/answer_boxes.sh").string(),
        std::to_string(boxes), "/usr/bin/wine", program().string()};
    command.insert(command.end(), args.begin(), args.end());
    ProcessOptions options = Options(boxEnv);
    options.timeout = std::chrono::seconds(45);
    result = RunProcess("/bin/sh", command, options);
    // The process group is gone; the copy's wineserver, in a session of its own, is not.
    if (result.timedOut) EndWineServer(prefix);
    if (result.exitCode != kWineStartStalled) break;
  }
  return result;
}

ProcessResult TelmiraSandbox::RunCopy(const fs::path& copy,
                                      const std::vector<std::string>& args) const {
  if (wine()) return RunUnderWine(copy, args, Options());
  return RunProcess(copy, args, Options());
}

std::unique_ptr<BackgroundProcess> TelmiraSandbox::Start(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const {
  if (!wine()) return std::make_unique<BackgroundProcess>(program(), args, Options(env));
  std::vector<std::string> wineArgs{program().string()};
  wineArgs.insert(wineArgs.end(), args.begin(), args.end());
  return std::make_unique<BackgroundProcess>("/usr/bin/wine", wineArgs, Options(env));
}

void EndToEnd::SetUp() {
  if (GetParam() == Build::kWine && !WineAvailable()) {
    GTEST_SKIP() << "no Windows build or Wine prefix in this test build";
  }
  sandbox_ = std::make_unique<TelmiraSandbox>(GetParam());
}

}  // namespace telmira::testing
