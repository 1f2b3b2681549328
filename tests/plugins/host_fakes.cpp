// Test doubles for the plug-in host.
#include "tests/plugins/host_fakes.h"

#include <sstream>

namespace telmira::testing {
namespace {

// The fake exports are shared by every fake library; a call runs the library whose export was
// looked up last, which is how the host calls them (look up PlgInit, then call it).
FakeLibrary* g_lastLookedUp = nullptr;

const TelmiraEntry* FakePlgInit(void*, TelmiraHostSendCommand, TelmiraWriteErrorLog,
                                TelmiraHostMessageDlg, TelmiraHostWriteFile,
                                TelmiraSetRetResult setRetResult, int32_t one,
                                const char* currentDirectory) {
  FakeLibrary* library = g_lastLookedUp;
  if (library == nullptr || !library->onInit) return nullptr;
  return library->onInit(setRetResult, currentDirectory, one);
}

FakeLibrary* g_destroyTarget = nullptr;
void FakePlgDestroy() {
  if (g_destroyTarget != nullptr) ++g_destroyTarget->destroyed;
}

}  // namespace

void* FakeLibraries::FindExport(platform::LibraryHandle library, const char* name) {
  auto* lib = static_cast<FakeLibrary*>(library);
  if (std::string(name) == "PlgInit") {
    g_lastLookedUp = lib;
    return lib->hasInit ? reinterpret_cast<void*>(&FakePlgInit) : nullptr;
  }
  if (std::string(name) == "PlgDestroy" && lib->hasDestroy) {
    g_destroyTarget = lib;
    return reinterpret_cast<void*>(&FakePlgDestroy);
  }
  return nullptr;
}

std::vector<std::string> HostRig::LogTexts(const std::string& path) const {
  std::vector<std::string> out;
  auto it = files.content.find(path);
  if (it == files.content.end()) return out;
  std::istringstream in(it->second);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto tab = line.find('\t');
    out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return out;
}

}  // namespace telmira::testing
