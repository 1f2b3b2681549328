// The plug-in host: finds and loads the ".plg" libraries, offers them the host callbacks, and hands
// their log-writing and transliteration hooks to the rest of the program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/plugin_folder.h"
#include "platform/ui.h"
#include "plugins/sdk/telmira_plugin.h"
#include "text/FileNames.h"
#include "text/PlugInHooks.h"

namespace telmira {

// One loaded plug-in. A new item has every field empty or zero.
struct TPlugInItem {
  std::string Description;      // what the plug-in reported through SetRetResult during PlgInit
  std::string FileName;         // full file name under which the library was loaded
  std::string RequiredVersion;  // the part of Description after its first "|"
  platform::LibraryHandle LibHandle = nullptr;
  TelmiraPlgInit InitProc = nullptr;
  TelmiraPlgDestroy DestroyProc = nullptr;  // none when the library does not export it
  std::array<TelmiraEntry, TELMIRA_HOOK_COUNT> Hooks{};
};

// What the host needs of the rest of the program: the run's settings and the modem exchange.
class PlugInProgram {
 public:
  virtual ~PlugInProgram() = default;

  virtual bool Quiet() const = 0;
  // The log file's path (Windows-1251, as the program holds it); empty means none yet.
  virtual std::string LogFile() const = 0;
  virtual void SetLogFile(const std::string& path) = 0;
  // The program's own file, Windows-1251.
  virtual std::string ProgramPath() const = 0;
  // The log when none is set: by default the program's path with ".log".
  virtual std::string DefaultLogFile() const { return ChangeFileExt(ProgramPath(), ".log"); }
  // A value of the program's INI file, empty when missing.
  virtual std::string ReadIniString(const std::string& section, const std::string& key) = 0;

  // The modem exchange: sends one command and waits for the answer. May throw; the host turns a
  // failure into "TELMIRA(86) " and the failure's text.
  virtual void SendCommand(const std::string& command) = 0;
  virtual bool Failed() const = 0;
  virtual std::string LastAnswer() const = 0;
  virtual std::string LastError() const = 0;
  virtual void SetLastError(const std::string& text) = 0;

  // The logs whose failure was told in this run (shared with the program's own log lines).
  virtual std::set<std::string>& LogFailuresTold() = 0;
};

// The operating-system services the host works through.
struct PlugInPlatform {
  platform::DynamicLibraries& libraries;
  platform::PlugInFolders& folders;
  platform::Files& files;  // the log and the files plug-ins write
  const platform::Clock& clock;
  platform::Ui& ui;
};

class TPlugInHost {
 public:
  // `hostVersion` is the version the host announces; plug-ins requiring a newer one are refused.
  TPlugInHost(PlugInProgram& program, PlugInPlatform platform, std::string hostVersion);
  ~TPlugInHost();
  TPlugInHost(const TPlugInHost&) = delete;
  TPlugInHost& operator=(const TPlugInHost&) = delete;

  // The start-up inside the creation of the data module: loads every plug-in of the current
  // directory tree and fills `hooks` with the take-overs the INI file names. Never throws.
  void PlugInStartUp(PlugInHooks& hooks);

  // Loads every plug-in of `folder` (and, with `recursive`, of its sub-folders). Failures of single
  // files are logged; a folder that cannot be read is passed over.
  void LoadPlugIns(const std::string& folder, bool recursive);

  // Loads one library; none with the reason in PlugInResult.
  std::unique_ptr<TPlugInItem> LoadPlugIn(const std::string& fileName);

  bool VersionIsNewer(std::string_view requiredVersion) const;

  // The host callbacks. These members are what the C functions handed to PlgInit call.
  const char* HostSendCommand(const char* command);
  void WriteErrorLog(std::string_view text);
  std::int32_t HostMessageDlg(const char* text, std::int32_t kind, std::int32_t buttons);
  void HostWriteFile(const char* fileName, const char* text);
  void SetRetResult(const char* text);

  const std::vector<std::unique_ptr<TPlugInItem>>& LoadedPlugIns() const { return loaded_; }
  // The listed plug-in of that full file name (without regard to letter case), or null.
  const TPlugInItem* FindPlugIn(std::string_view fileName) const;
  const std::string& PlugInResult() const { return plugInResult_; }
  TelmiraSaveLogFileHook SaveLogFileHook() const { return saveLogFileHook_; }
  TelmiraHostSendCommand SendCommandHook() const { return sendCommandHook_; }

  // The hooks chosen by the start-up, called the way the program calls them (a failing hook gives
  // false / nothing).
  bool CallSaveLogFileHook(std::string_view line);
  std::optional<std::string> CallTranslitHook(std::string_view message);

 private:
  using FolderId = std::pair<std::uint64_t, std::uint64_t>;
  void WalkFolder(const std::string& folder, bool recursive, const std::string& unsafeReason);
  std::optional<std::string> RealPathProblem(const std::string& path);
  bool LeadsOutsideStart(const std::string& path);
  bool IsSystemFolderPath(const std::string& path, bool isSymbolicLink);
  void HandlePlugInFile(const std::string& fileName, const platform::FolderEntry& entry,
                        const std::string& unsafeReason);
  void CallPlgInit(TPlugInItem& item);

  PlugInProgram& program_;
  PlugInPlatform platform_;
  std::string hostVersion_;
  std::vector<std::unique_ptr<TPlugInItem>> loaded_;
  std::string plugInResult_;
  std::string currentDirectory_;   // the search's start, as passed to PlgInit (Windows-1251)
  std::string sendCommandAnswer_;  // what HostSendCommand last returned
  std::set<FolderId> walked_;      // folders searched already: symbolic links cannot loop
  std::string startRealPath_;      // the start folder's real path; empty where links do not exist
  TelmiraHostSendCommand sendCommandHook_ = nullptr;
  TelmiraSaveLogFileHook saveLogFileHook_ = nullptr;
  TelmiraTranslitHook translitHook_ = nullptr;
};

// The host the C callbacks reach: the last one constructed that is still alive.
TPlugInHost* ActivePlugInHost();

}  // namespace telmira
