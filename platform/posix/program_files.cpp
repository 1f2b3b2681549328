// Platform layer, POSIX: where the INI file and the default log of telmira are. Only environment
// reads, folder checks and folder creation live here.
#include "platform/program_files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/posix/system_text.h"

namespace telmira::platform {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Parent(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An XDG base folder: the variable when it holds an absolute path (the XDG rule: a relative one
// is ignored), else HOME with `fallback`; empty when neither is set.
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/" + fallback;
  return {};
}

// Creates the folder and the missing ones above it, new ones for the user alone (0700, as the XDG
// rule asks). Returns whether the folder exists now.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  std::string parent = Parent(path);
  if (parent != path && !MakeFolders(parent)) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

ProgramFiles LocateProgramFiles(const std::string& cp1251ProgramPath) {
  ProgramFiles files;
  const std::string program = ToSystemText(cp1251ProgramPath);
  const std::string bin = Parent(program);
  const std::string prefix = Parent(bin);
  if (Name(bin) != "bin" || !IsFolder(prefix + "/share/telmira")) return files;

  const std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
  const std::string state = XdgFolder("XDG_STATE_HOME", ".local/state");
  // Without a home of its own the user has nowhere to keep them: beside the program, as before.
  if (config.empty() || state.empty()) return files;
  files.installed = true;
  MakeFolders(config + "/telmira");
  MakeFolders(state + "/telmira");
  files.iniFile = FromSystemText(config + "/telmira/telmira.INI");
  files.defaultLogFile = FromSystemText(state + "/telmira/telmira.log");
  const std::string etc = prefix == "/usr" ? std::string("/etc") : prefix + "/etc";
  files.defaultsIniFile = FromSystemText(etc + "/telmira/telmira.INI");
  return files;
}

}  // namespace telmira::platform
