// Test doubles for the plug-in host: libraries, folders, files, clock, boxes and the program.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/PlgInitTELMIRA.h"

namespace telmira::testing {

// A library the fake loader "loads": its PlgInit runs `onInit`.
struct FakeLibrary {
  // While this is false FindExport answers null for PlgInit, so a test can offer a library that
  // loads but lacks the export.
  bool hasInit = true;
  bool hasDestroy = false;
  // Gets part of PlgInit's arguments in another order: the directory comes before `one` here.
  // While it is empty the fake PlgInit returns null.
  std::function<const TelmiraEntry*(TelmiraSetRetResult set, const char* dir, int32_t one)> onInit;
  // Counts calls of the fake PlgDestroy. A call is credited to the library whose PlgDestroy was
  // looked up last.
  int destroyed = 0;
};

// A handle is the address of an entry in `files`, which FindExport casts back to FakeLibrary.
// std::map keeps those addresses when entries are added, but erasing or replacing the map while
// the host holds a handle leaves it dangling.
class FakeLibraries final : public platform::DynamicLibraries {
 public:
  std::map<std::string, FakeLibrary> files;  // by path; a path missing here does not load
  // Both hold paths in call order. A failed load is not recorded, so a path in `loads` did get a
  // handle.
  std::vector<std::string> loads, releases;

  platform::Result<platform::LibraryHandle> Load(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return platform::SysError{2, "no such file"};
    loads.push_back(path);
    return platform::LibraryHandle{&it->second};
  }
  void* FindExport(platform::LibraryHandle library, const char* name) override;
  void Release(platform::LibraryHandle library) override {
    // The handle carries no path, so the entry is found again by address. An unknown handle leaves
    // `releases` unchanged.
    for (auto& [path, lib] : files) {
      if (&lib == library) releases.push_back(path);
    }
  }
};

// Answers come from maps the test fills, looked up by exact text: "/w" and "/w/" are different
// keys.
class FakeFolders final : public platform::PlugInFolders {
 public:
  std::map<std::string, std::vector<platform::FolderEntry>> folders;  // "/w/" -> entries
  std::map<std::string, platform::FolderEntry> examined;              // "/w/" -> the folder itself
  std::string current = "/w";
  bool currentFails = false;
  std::uint32_t user = 1000;

  platform::Result<std::vector<platform::FolderEntry>> List(const std::string& folder) override {
    auto it = folders.find(folder);
    if (it == folders.end()) return platform::SysError{2, "no such folder"};
    return it->second;
  }
  platform::FolderEntry Examine(const std::string& path) override {
    auto it = examined.find(path);
    if (it != examined.end()) return it->second;
    // An unlisted path passes for a folder of user 1000, the default `user`, with write permission
    // for the owner alone. Such paths share file number 1, so a test that depends on telling
    // folders apart must list them in `examined`.
    return Folder("", 1000, 0755, 1);
  }
  platform::Result<std::string> CurrentDirectory() override {
    if (currentFails) return platform::SysError{13, "Permission denied"};
    return current;
  }
  std::uint32_t CurrentUser() override { return user; }
  char Separator() const override { return '/'; }
  // Where the listed links lead; other paths answer as a system without links does.
  std::map<std::string, std::string> linkTargets;
  platform::Result<std::string> RealPath(const std::string& path) override {
    auto it = linkTargets.find(path);
    // The qualified name selects the base class version; a plain RealPath call would enter this
    // override again without end.
    if (it == linkTargets.end()) return PlugInFolders::RealPath(path);
    return it->second;
  }

  // The defaults describe a file of the default `user` that nobody else can write to. Files made
  // with the default number share it, so give distinct numbers where identity matters.
  static platform::FolderEntry File(std::string name, std::uint32_t owner = 1000,
                                    std::uint32_t mode = 0644, std::uint64_t number = 100) {
    platform::FolderEntry e;
    e.name = std::move(name);
    e.examined = true;
    e.ownerId = owner;
    e.mode = mode;
    e.fileNumber = number;
    return e;
  }
  static platform::FolderEntry Folder(std::string name, std::uint32_t owner, std::uint32_t mode,
                                      std::uint64_t number) {
    platform::FolderEntry e = File(std::move(name), owner, mode, number);
    e.isFolder = true;
    return e;
  }
};

class FakeFiles final : public platform::Files {
 public:
  std::map<std::string, std::string> content;
  // Checked before `content` is touched, so after a forced failure the old bytes are still there.
  bool appendFails = false, replaceFails = false;

  // The map compares std::string keys, so the view has to be copied into a string for the lookup.
  bool Exists(std::string_view path) override { return content.count(std::string(path)) > 0; }
  platform::Result<std::string> ReadWhole(std::string_view path) override {
    auto it = content.find(std::string(path));
    if (it == content.end()) return platform::SysError{2, "missing"};
    return it->second;
  }
  platform::AppendOutcome Append(std::string_view path, std::string_view bytes) override {
    if (appendFails) return {platform::AppendOutcome::Status::kOpenFailed, ""};
    // operator[] creates a missing file as empty, so the first append also creates the file.
    content[std::string(path)] += bytes;
    return {};
  }
  platform::Status Replace(std::string_view path, std::string_view bytes) override {
    if (replaceFails) return platform::SysError{13, "Permission denied"};
    content[std::string(path)] = std::string(bytes);
    return platform::Ok();
  }
};

class FixedClock final : public platform::Clock {
 public:
  platform::LocalTime Now() const override { return {2024, 3, 5, 14, 7, 9}; }
};

// Nothing waits here: ShowDialog records the call and returns `answer` at once. `boxes` mixes the
// texts of messages and dialogs in call order, while `dialogs` has entries for dialogs alone, so
// their indexes agree only while no plain message was shown.
class FakeUi final : public platform::Ui {
 public:
  std::vector<std::string> boxes;
  std::vector<std::vector<int>> dialogs;  // kind, buttons
  int answer = 1;
  void SetTitle(std::string_view) override {}
  void ShowMessage(std::string_view text) override { boxes.emplace_back(text); }
  std::vector<std::string> diagnostics;
  void ShowDiagnostic(std::string_view line) override { diagnostics.emplace_back(line); }
  int ShowDialog(std::string_view text, int kind, int buttons) override {
    boxes.emplace_back(text);
    dialogs.push_back({kind, buttons});
    return answer;
  }
};

class FakeProgram final : public PlugInProgram {
 public:
  bool quiet = false;
  std::string logFile = "/logs/telmira.log";
  std::map<std::string, std::string> ini;  // "Section/Key" -> value
  // Plays the modem: it runs inside SendCommand and sets `failed`, `lastAnswer` or `lastError` on
  // the program it is given.
  std::function<void(FakeProgram&, const std::string&)> onCommand;
  std::vector<std::string> commands;
  bool failed = false;
  std::string lastAnswer, lastError;

  bool Quiet() const override { return quiet; }
  std::string LogFile() const override { return logFile; }
  void SetLogFile(const std::string& path) override { logFile = path; }
  std::string ProgramPath() const override { return "/opt/telmira/telmira"; }
  std::string ReadIniString(const std::string& section, const std::string& key) override {
    auto it = ini.find(section + "/" + key);
    // A missing key reads as an empty string, the same as a key with an empty value.
    return it == ini.end() ? "" : it->second;
  }
  void SendCommand(const std::string& command) override {
    commands.push_back(command);
    // Cleared before onCommand runs, so an error set by the callback survives. `failed` and
    // `lastAnswer` are not reset and keep their values from the previous command unless the
    // callback changes them.
    lastError.clear();
    if (onCommand) onCommand(*this, command);
  }
  bool Failed() const override { return failed; }
  std::string LastAnswer() const override { return lastAnswer; }
  std::string LastError() const override { return lastError; }
  void SetLastError(const std::string& text) override { lastError = text; }
  // Returns a reference, so what the host inserts stays in the program and a test can inspect or
  // preset it.
  std::set<std::string>& LogFailuresTold() override { return logFailuresTold; }
  std::set<std::string> logFailuresTold;
};

// All the fakes and a host on them.
struct HostRig {
  FakeLibraries libraries;
  FakeFolders folders;
  FakeFiles files;
  FixedClock clock;
  FakeUi ui;
  FakeProgram program;
  // Must stay the last member: the host refers to the fakes above, which therefore have to be
  // built before it and destroyed after it.
  std::unique_ptr<TPlugInHost> host = std::make_unique<TPlugInHost>(
      program, PlugInPlatform{libraries, folders, files, clock, ui}, "1.0.7.19");

  // The log's lines without their date column.
  std::vector<std::string> LogTexts(const std::string& path = "/logs/telmira.log") const;
};

}  // namespace telmira::testing
