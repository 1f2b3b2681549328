// SMS.dll, registration: DllRegisterServer and DllUnregisterServer run the two registrar scripts
// of the resources (REGISTRY 101 for the application, 102 for the class) and register or
// unregister the type library of resource TYPELIB 1.
#include <string>

#include "comserver/RegistrarScript.h"
#include "programs/SMS/SMSModule.h"
#include "programs/SMS/SMS_h.h"
#include "programs/SMS/resource.h"

namespace sms {
namespace {

constexpr wchar_t kAppId[] = L"{FBF2E2FE-464E-4618-A43C-009D74F4C3C6}";

HKEY RootKey(telmira::RegistryRoot root) {
  switch (root) {
    case telmira::RegistryRoot::CurrentUser:
      return HKEY_CURRENT_USER;
    case telmira::RegistryRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case telmira::RegistryRoot::ClassesRoot:
      break;
  }
  return HKEY_CLASSES_ROOT;
}

class WindowsRegistryEditor final : public telmira::RegistryEditor {
 public:
  long CreateKey(telmira::RegistryRoot root, const std::wstring& path) override {
    HKEY key = nullptr;
    const LONG result = RegCreateKeyExW(RootKey(root), path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                        nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result;
  }
  long SetString(telmira::RegistryRoot root, const std::wstring& path, const std::wstring& name,
                 const std::wstring& data) override {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(RootKey(root), path.c_str(), 0, KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) return result;
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    result = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    RegCloseKey(key);
    return result;
  }
  long DeleteTree(telmira::RegistryRoot root, const std::wstring& path) override {
    const LONG result = RegDeleteTreeW(RootKey(root), path.c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
  }
  long DeleteValue(telmira::RegistryRoot root, const std::wstring& path,
                   const std::wstring& name) override {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(RootKey(root), path.c_str(), 0, KEY_SET_VALUE, &key);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    result = RegDeleteValueW(key, name.empty() ? nullptr : name.c_str());
    RegCloseKey(key);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
  }
};

// The full path of this DLL, however long.
HRESULT ModulePath(std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(ModuleInstance(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (length < buffer.size()) {
      buffer.resize(length);
      path = std::move(buffer);
      return S_OK;
    }
    buffer.resize(buffer.size() * 2);
  }
}

HRESULT RunScript(int resource, telmira::RegistrarMode mode) {
  HRSRC found = FindResourceW(ModuleInstance(), MAKEINTRESOURCEW(resource), L"REGISTRY");
  if (found == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(ModuleInstance(), found);
  const DWORD size = SizeofResource(ModuleInstance(), found);
  const char* bytes = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  // The scripts are plain ASCII.
  const std::wstring script(bytes, bytes + size);

  std::wstring module;
  if (HRESULT hr = ModulePath(module); FAILED(hr)) return hr;
  const telmira::ParsedScript parsed =
      telmira::ParseRegistrarScript(script, {{L"APPID", kAppId}, {L"MODULE", module}});
  if (!parsed.error.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  WindowsRegistryEditor editor;
  const long error = telmira::RunRegistrarScript(parsed, mode, editor);
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

HRESULT LoadOwnTypeLibrary(ITypeLib** library, std::wstring& module) {
  if (HRESULT hr = ModulePath(module); FAILED(hr)) return hr;
  return LoadTypeLibEx(module.c_str(), REGKIND_NONE, library);
}

HRESULT RegisterTypeLibrary() {
  std::wstring module;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadOwnTypeLibrary(&library, module);
  if (FAILED(hr)) return hr;
  // The help folder is the DLL's own folder.
  std::wstring folder = module.substr(0, module.find_last_of(L"\\/") + 1);
  hr = RegisterTypeLib(library, module.data(), folder.empty() ? nullptr : folder.data());
  library->Release();
  return hr;
}

HRESULT UnregisterTypeLibrary() {
  std::wstring module;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadOwnTypeLibrary(&library, module);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                           attributes->lcid, attributes->syskind);
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

// Registration runs in the system's default locale; the thread's own is set back at the end.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID saved_;
};

HRESULT Guarded(HRESULT (*steps)()) {
  try {
    return steps();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace
}  // namespace sms

// Each step runs only when the ones before it succeeded; what they wrote stays.
STDAPI DllRegisterServer() {
  sms::SystemLocaleScope locale;
  return sms::Guarded([]() -> HRESULT {
    HRESULT hr = sms::RunScript(IDR_SMS, telmira::RegistrarMode::Register);
    if (SUCCEEDED(hr)) hr = sms::RunScript(IDR_SMSCNTR, telmira::RegistrarMode::Register);
    if (SUCCEEDED(hr)) hr = sms::RegisterTypeLibrary();
    return hr;
  });
}

STDAPI DllUnregisterServer() {
  sms::SystemLocaleScope locale;
  return sms::Guarded([]() -> HRESULT {
    HRESULT hr = sms::RunScript(IDR_SMSCNTR, telmira::RegistrarMode::Unregister);
    if (SUCCEEDED(hr)) hr = sms::UnregisterTypeLibrary();
    if (SUCCEEDED(hr)) hr = sms::RunScript(IDR_SMS, telmira::RegistrarMode::Unregister);
    return hr;
  });
}
