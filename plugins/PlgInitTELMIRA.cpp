// The plug-in host: start-up, the search of the folder tree and the loading of one library.
#include "plugins/PlgInitTELMIRA.h"

#include <exception>
#include <stdexcept>

#include "plugins/PlugInNames.h"
#include "plugins/VersionIsNewer.h"
#include "text/charset.h"
#include "text/string_helpers.h"

namespace telmira {
namespace {

constexpr std::string_view kLoadError = "Load PlugIn Error: ";

TPlugInHost* g_activeHost = nullptr;

}  // namespace

// The C callbacks handed to every PlgInit (defined with the host callbacks).
extern "C" {
const char* TELMIRA_REGISTER TelmiraHostSendCommandEntry(const char* command);
void TELMIRA_STDCALL TelmiraWriteErrorLogEntry(const char* text);
int32_t TELMIRA_STDCALL TelmiraHostMessageDlgEntry(const char* text, int32_t kind, int32_t buttons);
void TELMIRA_STDCALL TelmiraHostWriteFileEntry(const char* fileName, const char* text);
void TELMIRA_STDCALL TelmiraSetRetResultEntry(const char* text);
}

TPlugInHost* ActivePlugInHost() { return g_activeHost; }

TPlugInHost::TPlugInHost(PlugInProgram& program, PlugInPlatform platform, std::string hostVersion)
    : program_(program), platform_(platform), hostVersion_(std::move(hostVersion)) {
  g_activeHost = this;
}

TPlugInHost::~TPlugInHost() {
  if (g_activeHost == this) g_activeHost = nullptr;
}

bool TPlugInHost::VersionIsNewer(std::string_view requiredVersion) const {
  return telmira::VersionIsNewer(hostVersion_, requiredVersion);
}

const TPlugInItem* TPlugInHost::FindPlugIn(std::string_view fileName) const {
  const std::string wanted = ExternalTextToCp1251(fileName);
  for (const auto& item : loaded_) {
    if (SamePlugInName(ExternalTextToCp1251(item->FileName), wanted)) return item.get();
  }
  return nullptr;
}

void TPlugInHost::PlugInStartUp(PlugInHooks& hooks) {
  g_activeHost = this;
  sendCommandHook_ = &TelmiraHostSendCommandEntry;
  try {
    auto current = platform_.folders.CurrentDirectory();
    if (!current) {
      throw std::runtime_error("Cannot read the current directory: " + current.error().message);
    }
    currentDirectory_ = ExternalTextToCp1251(current.value());
    LoadPlugIns(current.value(), true);
  } catch (...) {
    if (!program_.Quiet()) {
      platform_.ui.ShowMessage("TELMIRA(531) " + ExternalTextToCp1251(FailureText()));
    }
  }

  try {
    if (const TPlugInItem* item = FindPlugIn(program_.ReadIniString("PlugIns", "Translit"))) {
      translitHook_ = reinterpret_cast<TelmiraTranslitHook>(item->Hooks[TELMIRA_HOOK_TRANSLIT]);
    }
    if (const TPlugInItem* item = FindPlugIn(program_.ReadIniString("PlugIns", "SaveLogFile"))) {
      saveLogFileHook_ =
          reinterpret_cast<TelmiraSaveLogFileHook>(item->Hooks[TELMIRA_HOOK_SAVE_LOG_FILE]);
    }
  } catch (...) {
    // An INI file that cannot be read names no plug-in: the program logs and transliterates itself.
  }
  hooks.saveLogFile = nullptr;
  hooks.translit = nullptr;
  if (saveLogFileHook_ != nullptr) {
    hooks.saveLogFile = [this](std::string_view line) { return CallSaveLogFileHook(line); };
  }
  if (translitHook_ != nullptr) {
    hooks.translit = [this](std::string_view message) { return CallTranslitHook(message); };
  }
}

bool TPlugInHost::CallSaveLogFileHook(std::string_view line) {
  if (saveLogFileHook_ == nullptr) return false;
  try {
    struct Call {
      TelmiraSaveLogFileHook hook;
      std::string text;
      int result = 0;
    } call{saveLogFileHook_, std::string(line)};
    // A hook that raises has not taken the line: the host writes it itself.
    if (!platform_.libraries.CallContained(
            [](void* context) {
              auto* c = static_cast<Call*>(context);
              c->result = c->hook(c->text.c_str());
            },
            &call)) {
      return false;
    }
    // The 32-bit Windows interface has no result (a failing hook raises there).
    return TELMIRA_HOOK_RESULTS_IGNORED || call.result == 0;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> TPlugInHost::CallTranslitHook(std::string_view message) {
  if (translitHook_ == nullptr) return std::nullopt;
  try {
    struct Call {
      TelmiraTranslitHook hook;
      std::string text;
      int result = 0;
    } call{translitHook_, std::string(message)};
    // A hook that raises leaves the message as it was.
    if (!platform_.libraries.CallContained(
            [](void* context) {
              auto* c = static_cast<Call*>(context);
              c->result = c->hook(c->text.c_str());
            },
            &call)) {
      return std::nullopt;
    }
    if (!TELMIRA_HOOK_RESULTS_IGNORED && call.result != 0) return std::nullopt;
    return plugInResult_;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// The kernel's tables (/proc, /sys) and the device nodes (/dev) hold no plug-ins, and walking them
// costs seconds and a log line for every stray match: a search never enters them.
bool IsSystemFolder(std::string_view path) {
  for (std::string_view folder : {"/proc", "/sys", "/dev"}) {
    if (path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A folder of the search by its path, and a linked one by where the link leads as well.
bool TPlugInHost::IsSystemFolderPath(const std::string& path, bool isSymbolicLink) {
  if (IsSystemFolder(path)) return true;
  if (!isSymbolicLink) return false;
  auto real = platform_.folders.RealPath(path);
  return real && IsSystemFolder(real.value());
}

void TPlugInHost::LoadPlugIns(const std::string& folder, bool recursive) {
  if (currentDirectory_.empty()) currentDirectory_ = ExternalTextToCp1251(folder);
  const std::string folderText = PlugInFolderText(folder, platform_.folders.Separator());
  // The start folder itself must be safe too; the folders above it are not the search's business.
  platform::FolderEntry start = platform_.folders.Examine(folderText.empty() ? "." : folderText);
  std::string unsafe;
  if (auto problem = platform::TrustProblem(start, platform_.folders.CurrentUser())) {
    unsafe = "the folder " + folderText + " " + *problem;
  }
  if (start.examined) walked_.insert({start.device, start.fileNumber});
  auto startReal = platform_.folders.RealPath(folderText.empty() ? "." : folderText);
  startRealPath_ = startReal ? startReal.value() : std::string();
  if (IsSystemFolder(folderText) || IsSystemFolder(startRealPath_)) return;
  WalkFolder(folderText, recursive, unsafe);
}

// A folder link is followed only when it stays inside the start folder: a link to an ancestor
// ("up -> ..", "rootlink -> /") would search the file system and run what it finds elsewhere.
bool TPlugInHost::LeadsOutsideStart(const std::string& path) {
  if (startRealPath_.empty()) return false;
  auto real = platform_.folders.RealPath(path);
  if (!real) return true;
  const std::string& start = startRealPath_;
  const std::string inside = start.back() == '/' ? start : start + '/';
  return real.value() != start && real.value().rfind(inside, 0) != 0;
}

// Each folder on the file's real path (links resolved), from the root down, must be safe as well:
// a link in a safe folder may lead into one that anybody can write.
std::optional<std::string> TPlugInHost::RealPathProblem(const std::string& path) {
  auto real = platform_.folders.RealPath(path);
  if (!real) {
    if (real.error().code == platform::PlugInFolders::kNoRealPaths) return std::nullopt;
    return "cannot be resolved (" + real.error().message + ")";
  }
  const std::string& text = real.value();
  const std::uint32_t user = platform_.folders.CurrentUser();
  for (std::size_t slash = text.find('/'); slash != std::string::npos;
       slash = text.find('/', slash + 1)) {
    const std::string folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    if (auto problem = platform::FolderOnPathProblem(platform_.folders.Examine(folder), user)) {
      return "the folder " + folder + " " + *problem;
    }
  }
  return std::nullopt;
}

void TPlugInHost::WalkFolder(const std::string& folderText, bool recursive,
                             const std::string& unsafeReason) {
  auto entries = platform_.folders.List(folderText);
  // A folder that cannot be listed holds nothing to load, as an empty search would say.
  if (!entries) return;
  const std::uint32_t user = platform_.folders.CurrentUser();
  for (const platform::FolderEntry& entry : entries.value()) {
    if (entry.name.empty() || entry.name.front() == '.') continue;
    const std::string path = folderText + entry.name;
    if (entry.examined && entry.isFolder) {
      if (!recursive) continue;
      if (entry.isSymbolicLink && LeadsOutsideStart(path)) continue;
      if (IsSystemFolderPath(path, entry.isSymbolicLink)) continue;
      // Each folder is searched once, however many links lead to it: no loops, no second copies.
      if (!walked_.insert({entry.device, entry.fileNumber}).second) continue;
      std::string unsafe = unsafeReason;
      if (unsafe.empty()) {
        if (auto problem = platform::TrustProblem(entry, user)) {
          unsafe = "the folder " + path + platform_.folders.Separator() + " " + *problem;
        }
      }
      WalkFolder(PlugInFolderText(path, platform_.folders.Separator()), recursive, unsafe);
      continue;
    }
    if (!HasPlugInExtension(entry.name)) continue;
    try {
      HandlePlugInFile(path, entry, unsafeReason);
    } catch (...) {
      WriteErrorLog(std::string(kLoadError) + ExternalTextToCp1251(FailureText()));
    }
  }
}

void TPlugInHost::HandlePlugInFile(const std::string& fileName, const platform::FolderEntry& entry,
                                   const std::string& unsafeReason) {
  std::string unsafe = unsafeReason;
  if (unsafe.empty()) {
    if (auto problem = platform::TrustProblem(entry, platform_.folders.CurrentUser())) {
      unsafe = "the file " + *problem;
    } else if (auto pathProblem = RealPathProblem(fileName)) {
      unsafe = *pathProblem;
    }
  }
  if (!unsafe.empty()) {
    plugInResult_ =
        ExternalTextToCp1251("Unsafe PlugIn file, not loaded: " + fileName + " (" + unsafe + ")");
    WriteErrorLog(std::string(kLoadError) + plugInResult_);
    return;
  }
  std::unique_ptr<TPlugInItem> item = LoadPlugIn(fileName);
  if (!item) {
    WriteErrorLog(std::string(kLoadError) + plugInResult_);
    return;
  }
  if (FindPlugIn(item->FileName) == nullptr) {
    loaded_.push_back(std::move(item));
    return;
  }
  // A second file of the same name: only the first one stays.
  if (item->DestroyProc != nullptr) item->DestroyProc();
  platform_.libraries.Release(item->LibHandle);
}

std::unique_ptr<TPlugInItem> TPlugInHost::LoadPlugIn(const std::string& fileName) {
  auto item = std::make_unique<TPlugInItem>();
  item->FileName = fileName;
  const std::string shownName = ExternalTextToCp1251(fileName);
  try {
    auto library = platform_.libraries.Load(fileName);
    if (!library) {
      plugInResult_ = "Cannot load PlugIn file: " + shownName;
      return nullptr;
    }
    item->LibHandle = library.value();
    void* init = platform_.libraries.FindExport(item->LibHandle, TELMIRA_PLGINIT_NAME);
    if (init == nullptr) {
      platform_.libraries.Release(item->LibHandle);
      plugInResult_ = "Not Exist the procedure \"PlgInit\" in PlugIn file: " + shownName;
      return nullptr;
    }
    item->InitProc = reinterpret_cast<TelmiraPlgInit>(init);
    item->DestroyProc = reinterpret_cast<TelmiraPlgDestroy>(
        platform_.libraries.FindExport(item->LibHandle, TELMIRA_PLGDESTROY_NAME));
    CallPlgInit(*item);
    // Not cleared before the call: a plug-in that reports nothing inherits the text before it.
    item->Description = plugInResult_;
    auto bar = item->Description.find('|');
    if (bar != std::string::npos) item->RequiredVersion = item->Description.substr(bar + 1);
    if (VersionIsNewer(item->RequiredVersion)) {
      platform_.libraries.Release(item->LibHandle);
      plugInResult_ = "Incompatible Version of PlugIn: " + shownName;
      return nullptr;
    }
  } catch (...) {
    WriteErrorLog(std::string(kLoadError) + ExternalTextToCp1251(FailureText()));
  }
  return item;
}

void TPlugInHost::CallPlgInit(TPlugInItem& item) {
  struct Call {
    TPlugInHost* host;
    TelmiraPlgInit init;
    const TelmiraEntry* block = nullptr;
  } call{this, item.InitProc};
  const bool completed = platform_.libraries.CallContained(
      [](void* context) {
        auto* c = static_cast<Call*>(context);
        c->block = c->init(c->host, &TelmiraHostSendCommandEntry, &TelmiraWriteErrorLogEntry,
                           &TelmiraHostMessageDlgEntry, &TelmiraHostWriteFileEntry,
                           &TelmiraSetRetResultEntry, 1, c->host->currentDirectory_.c_str());
      },
      &call);
  // Raised out of PlgInit: the plug-in stays loaded and listed, without hooks.
  if (!completed) throw std::runtime_error("an exception was raised in PlgInit");
  const TelmiraEntry* block = call.block;
  // No block: the plug-in is listed without hooks, like one whose PlgInit failed.
  if (block == nullptr) return;
  for (std::size_t i = 0; i < item.Hooks.size(); ++i) item.Hooks[i] = block[i];
}

}  // namespace telmira
