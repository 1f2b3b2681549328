// Win32 implementation of run-time library loading: LoadLibrary, GetProcAddress, FreeLibrary.
#include "platform/dynamic_library.h"

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

class WindowsDynamicLibraries final : public DynamicLibraries {
 public:
  Result<LibraryHandle> Load(const std::string& path) override {
    // A bare name would be looked up along the DLL search path, not in the folder it was found in.
    std::wstring name = win32::WideFromSystemText(path);
    if (name.find_first_of(L"\\/:") == std::wstring::npos) name = L".\\" + name;
    // No "cannot load" box of the system for a damaged file: the host reports it itself.
    const UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = ::GetLastError();
    ::SetErrorMode(oldMode);
    if (module == nullptr) return win32::ErrorFromCode(code);
    return LibraryHandle{module};
  }

  void* FindExport(LibraryHandle library, const char* name) override {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void Release(LibraryHandle library) override {
    if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
  }
};

}  // namespace

std::unique_ptr<DynamicLibraries> MakeSystemDynamicLibraries() {
  return std::make_unique<WindowsDynamicLibraries>();
}

}  // namespace telmira::platform
