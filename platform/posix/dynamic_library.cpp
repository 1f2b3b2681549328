// POSIX implementation of run-time library loading: dlopen, dlsym and dlclose only.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace telmira::platform {
namespace {

class PosixDynamicLibraries final : public DynamicLibraries {
 public:
  Result<LibraryHandle> Load(const std::string& path) override {
    // RTLD_LOCAL keeps one plug-in's symbols away from the next one's; RTLD_NOW makes a library
    // with an unresolved symbol fail to load instead of crashing in the middle of a hook.
    // A name without a slash would be looked up in the library search path, not in the folder.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* text = dlerror();
      return SysError{0, text != nullptr ? text : "dlopen failed"};
    }
    return LibraryHandle{handle};
  }

  void* FindExport(LibraryHandle library, const char* name) override {
    if (library == nullptr) return nullptr;
    dlerror();  // clear a stale error text
    return dlsym(library, name);
  }

  void Release(LibraryHandle library) override {
    if (library != nullptr) dlclose(library);
  }
};

}  // namespace

std::unique_ptr<DynamicLibraries> MakeSystemDynamicLibraries() {
  return std::make_unique<PosixDynamicLibraries>();
}

}  // namespace telmira::platform
