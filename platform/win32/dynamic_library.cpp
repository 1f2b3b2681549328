// Win32 implementation of run-time library loading: LoadLibrary, GetProcAddress, FreeLibrary, and
// calls into a library that contain the structured exceptions it raises (32-bit x86 only, where
// they are a chain of frames on the stack).
#include "platform/dynamic_library.h"

#include <intrin.h>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

// An exception registration record on the stack (the x86 chain at FS:[0]) with the place to go
// back to when a structured exception reaches it.
struct ContainmentFrame {
  EXCEPTION_REGISTRATION_RECORD record;  // first: the handler is given its address
  void* resume[5];                       // __builtin_setjmp's buffer
};

// Takes every structured exception that the library lets out of the call: the library's frames are
// unwound (its finally and except-unwind handlers run) and the call returns as failed.
EXCEPTION_DISPOSITION NTAPI ContainmentHandler(EXCEPTION_RECORD* record, void* establisher,
                                               CONTEXT*, void*) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  auto* frame = static_cast<ContainmentFrame*>(establisher);
  ::RtlUnwind(establisher, nullptr, record, nullptr);
  __builtin_longjmp(frame->resume, 1);
}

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

  // GCC has no __try: the frame is linked into the chain by hand, for the call only.
  __attribute__((noinline)) bool CallContained(void (*call)(void* context),
                                               void* context) override {
    ContainmentFrame frame{};
    frame.record.Handler = &ContainmentHandler;
    frame.record.Next = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(__readfsdword(0));
    volatile bool completed = true;
    if (__builtin_setjmp(frame.resume) == 0) {
      __writefsdword(0, reinterpret_cast<DWORD>(&frame.record));
      try {
        call(context);
      } catch (...) {
        // A C++ exception of the host's own code passes on, with the chain as it was.
        __writefsdword(0, reinterpret_cast<DWORD>(frame.record.Next));
        throw;
      }
    } else {
      completed = false;
    }
    __writefsdword(0, reinterpret_cast<DWORD>(frame.record.Next));
    return completed;
  }
};

}  // namespace

std::unique_ptr<DynamicLibraries> MakeSystemDynamicLibraries() {
  return std::make_unique<WindowsDynamicLibraries>();
}

}  // namespace telmira::platform
