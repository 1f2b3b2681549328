// DeviceLink.dll: an in-process COM server registered as the PC's device connection service
// (CLSID_RAPI). It lists one device, whose IPv4 address is the registry value
//   HKEY_CURRENT_USER\Software\Orvanta\DeviceLink  DeviceAddress  (REG_SZ, dotted decimal)
// read each time the devices are listed, or no device when the value is absent, empty or not an
// IPv4 address. It never registers over a CLSID_RAPI registration of another server.
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "platform/tcp.h"
#include "platform/win32/device_connection.h"
// clang-format off
#include <olectl.h>
// clang-format on

namespace {

using namespace telmira::platform::win32;

constexpr wchar_t kSettingKey[] = L"Software\\Orvanta\\DeviceLink";
constexpr wchar_t kSettingValue[] = L"DeviceAddress";
constexpr wchar_t kClassKey[] = L"CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}";
constexpr wchar_t kServerKey[] = L"CLSID\\{35440327-1517-4B72-865E-3FFE8E97002F}\\InprocServer32";

HINSTANCE g_instance = nullptr;
LONG g_lockCount = 0;

// An object of this server: reference count, the module lock for its life, QueryInterface for
// IUnknown and its one interface.
template <typename Interface>
class Object : public Interface {
 public:
  explicit Object(const IID& iid) : iid_(iid) { InterlockedIncrement(&g_lockCount); }
  virtual ~Object() { InterlockedDecrement(&g_lockCount); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  const IID& iid_;
  LONG references_ = 1;
};

// The address setting, when it holds a dotted decimal IPv4 address.
bool ReadDeviceAddress(in_addr& address) {
  wchar_t text[64] = {};
  DWORD bytes = sizeof text - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingKey, kSettingValue, RRF_RT_REG_SZ, nullptr, text,
                   &bytes) != ERROR_SUCCESS) {
    return false;
  }
  std::string ascii;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (*c > 0x7f) return false;
    ascii.push_back(static_cast<char>(*c));
  }
  const auto parsed = telmira::platform::ParseIpv4Address(ascii);
  if (!parsed) return false;
  std::memcpy(&address.s_addr, parsed->octets.data(), 4);
  return true;
}

class Device final : public Object<IRAPIDevice> {
 public:
  explicit Device(in_addr address) : Object(IID_IRAPIDevice), address_(address) {}

  STDMETHODIMP GetConnectStat(RAPI_DEVICESTATUS* status) override {
    if (status == nullptr) return E_POINTER;
    *status = RAPI_DEVICE_CONNECTED;
    return S_OK;
  }
  STDMETHODIMP GetDeviceInfo(RAPI_DEVICEINFO* info) override {
    if (info == nullptr) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->bstrName = SysAllocString(L"DeviceLink");
    info->bstrPlatform = SysAllocString(L"DeviceLink");
    return S_OK;
  }
  STDMETHODIMP GetConnectionInfo(RAPI_CONNECTIONINFO* info) override {
    if (info == nullptr) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    auto* device = reinterpret_cast<sockaddr_in*>(&info->ipaddr);
    device->sin_family = AF_INET;
    device->sin_addr = address_;
    info->connectionType = RAPI_CONNECTION_NETWORK;
    return S_OK;
  }
  STDMETHODIMP CreateSession(IRAPISession** session) override {
    if (session != nullptr) *session = nullptr;
    return E_NOTIMPL;
  }

 private:
  in_addr address_;
};

// Lists the one device of the setting as it stood when the list was made, or none.
class DeviceList final : public Object<IRAPIEnumDevices> {
 public:
  DeviceList(bool present, in_addr address, ULONG position)
      : Object(IID_IRAPIEnumDevices), present_(present), address_(address), position_(position) {}

  STDMETHODIMP Next(IRAPIDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (!present_ || position_ > 0) return S_FALSE;
    *device = new (std::nothrow) Device(address_);
    if (*device == nullptr) return E_OUTOFMEMORY;
    position_ = 1;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Skip(ULONG count) override {
    position_ += count;
    return present_ && position_ <= 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Clone(IRAPIEnumDevices** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) DeviceList(present_, address_, position_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetCount(ULONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = present_ ? 1 : 0;
    return S_OK;
  }

 private:
  bool present_;
  in_addr address_;
  ULONG position_;
};

class Desktop final : public Object<IRAPIDesktop> {
 public:
  Desktop() : Object(IID_IRAPIDesktop) {}

  STDMETHODIMP FindDevice(GUID*, RAPI_GETDEVICEOPCODE, IRAPIDevice** device) override {
    if (device != nullptr) *device = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP EnumDevices(IRAPIEnumDevices** devices) override {
    if (devices == nullptr) return E_POINTER;
    in_addr address{};
    const bool present = ReadDeviceAddress(address);
    *devices = new (std::nothrow) DeviceList(present, address, 0);
    return *devices != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP Advise(IRAPISink*, DWORD_PTR* context) override {
    if (context != nullptr) *context = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP UnAdvise(DWORD_PTR) override { return E_NOTIMPL; }
};

// A static class object: its references do not keep the module (LockServer does).
class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Desktop* desktop = new (std::nothrow) Desktop();
    if (desktop == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = desktop->QueryInterface(riid, object);
    desktop->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&g_lockCount);
    } else {
      InterlockedDecrement(&g_lockCount);
    }
    return S_OK;
  }
};

Factory g_factory;

std::wstring ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(g_instance, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Whose CLSID_RAPI registration there is: none, ours, or another DLL's.
enum class Registration { None, Ours, Other };

Registration CurrentRegistration(const std::wstring& module) {
  wchar_t server[2048] = {};
  DWORD bytes = sizeof server - sizeof(wchar_t);
  const LONG result =
      RegGetValueW(HKEY_CLASSES_ROOT, kServerKey, nullptr,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, server, &bytes);
  if (result == ERROR_FILE_NOT_FOUND) {
    // A class key without our in-process server (a local server, say) is another's registration.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return Registration::None;
    }
    RegCloseKey(key);
    return Registration::Other;
  }
  if (result != ERROR_SUCCESS) return Registration::Other;
  // Windows paths compare without regard to case.
  return CompareStringOrdinal(server, -1, module.c_str(), -1, TRUE) == CSTR_EQUAL
             ? Registration::Ours
             : Registration::Other;
}

LONG SetString(const wchar_t* path, const wchar_t* name, const std::wstring& data) {
  HKEY key = nullptr;
  LONG result =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return g_lockCount == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_RAPI)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}

STDAPI DllRegisterServer() {
  const std::wstring module = ModulePath();
  if (module.empty()) return HRESULT_FROM_WIN32(GetLastError());
  // The real service (or another stand-in) keeps its registration.
  if (CurrentRegistration(module) == Registration::Other) return SELFREG_E_CLASS;
  LONG result = SetString(kClassKey, nullptr, L"DeviceLink device connection stand-in");
  if (result == ERROR_SUCCESS) result = SetString(kServerKey, nullptr, module);
  if (result == ERROR_SUCCESS) result = SetString(kServerKey, L"ThreadingModel", L"Both");
  return HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}

STDAPI DllUnregisterServer() {
  const std::wstring module = ModulePath();
  if (module.empty()) return HRESULT_FROM_WIN32(GetLastError());
  switch (CurrentRegistration(module)) {
    case Registration::None:
      return S_OK;
    case Registration::Other:
      return SELFREG_E_CLASS;  // not ours to remove
    case Registration::Ours:
      break;
  }
  const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  return result == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}
