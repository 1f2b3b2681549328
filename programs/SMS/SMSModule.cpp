// SMS.dll, the module: entry point, lock count, the class factory of SMSCntr and the exports
// DllCanUnloadNow and DllGetClassObject (registration: Registration.cpp).
#include "programs/SMS/SMSModule.h"

#include <cwchar>
#include <new>

#include "programs/SMS/CSMSCntr.h"

namespace sms {
namespace {

HINSTANCE g_instance = nullptr;
LONG g_lockCount = 0;
// Guards the first load of the type information and the creation of the class factory.
CRITICAL_SECTION g_lock;

class CriticalSectionGuard {
 public:
  CriticalSectionGuard() { EnterCriticalSection(&g_lock); }
  ~CriticalSectionGuard() { LeaveCriticalSection(&g_lock); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
};

// The class object of SMSCntr. The module holds one reference for its whole life; every further
// reference is one lock of the module, so that the DLL stays while a client holds the factory.
class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    const LONG count = InterlockedIncrement(&references_);
    if (count > 1) LockModule();
    return static_cast<ULONG>(count);
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = InterlockedDecrement(&references_);
    if (count >= 1) UnlockModule();
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    CSMSCntr* created = new (std::nothrow) CSMSCntr();
    if (created == nullptr) return E_OUTOFMEMORY;
    // The object starts with one reference: if it refuses the interface, this release ends it.
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }

 private:
  LONG references_ = 1;  // the module's own
};

ClassFactory* g_factory = nullptr;

}  // namespace

HINSTANCE ModuleInstance() { return g_instance; }
void LockModule() { InterlockedIncrement(&g_lockCount); }
void UnlockModule() { InterlockedDecrement(&g_lockCount); }
LONG ModuleLockCount() { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

HRESULT TypeInfoCache::Get(LCID lcid, ITypeInfo** info) {
  CriticalSectionGuard guard;
  if (info_ == nullptr) {
    const HRESULT hr = Load(lcid);
    if (FAILED(hr)) return hr;
  }
  *info = info_;
  return S_OK;
}

HRESULT TypeInfoCache::Load(LCID lcid) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadRegTypeLib(LIBID_SMSLib, 1, 0, lcid, &library);
  if (FAILED(hr)) return hr;
  ITypeInfo* info = nullptr;
  hr = library->GetTypeInfoOfGuid(IID_ISMSCntr, &info);
  library->Release();
  if (FAILED(hr)) return hr;
  // The type library describes a dual interface as a dispatch interface; its interface part
  // (reference -1) lets ITypeInfo::Invoke call the methods through the table.
  HREFTYPE reference = 0;
  if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference))) {
    ITypeInfo* interfacePart = nullptr;
    if (SUCCEEDED(info->GetRefTypeInfo(reference, &interfacePart))) {
      info->Release();
      info = interfacePart;
    }
  }

  std::vector<std::pair<std::wstring, DISPID>> names;
  TYPEATTR* attributes = nullptr;
  if (SUCCEEDED(info->GetTypeAttr(&attributes))) {
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
      FUNCDESC* function = nullptr;
      if (FAILED(info->GetFuncDesc(i, &function))) continue;
      BSTR name = nullptr;
      UINT found = 0;
      if (SUCCEEDED(info->GetNames(function->memid, &name, 1, &found)) && found == 1) {
        names.emplace_back(std::wstring(name, SysStringLen(name)), function->memid);
      }
      SysFreeString(name);
      info->ReleaseFuncDesc(function);
    }
    info->ReleaseTypeAttr(attributes);
  }
  names_ = std::move(names);
  info_ = info;
  return S_OK;
}

HRESULT TypeInfoCache::GetIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  ITypeInfo* info = nullptr;
  const HRESULT hr = Get(lcid, &info);
  if (FAILED(hr)) return hr;
  if (count == 1 && names[0] != nullptr) {
    for (const auto& [name, id] : names_) {
      if (name == names[0]) {
        ids[0] = id;
        return S_OK;
      }
    }
  }
  return info->GetIDsOfNames(names, count, ids);
}

void TypeInfoCache::Release() {
  if (info_ != nullptr) info_->Release();
  info_ = nullptr;
  names_.clear();
}

TypeInfoCache& SMSCntrTypeInfo() {
  static TypeInfoCache cache;
  return cache;
}

}  // namespace sms

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    sms::g_instance = instance;
    DisableThreadLibraryCalls(instance);
    // Without its critical section the module cannot guard its first loads: refuse to load.
    if (!InitializeCriticalSectionAndSpinCount(&sms::g_lock, 0)) return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    // Unloaded by FreeLibrary (not process exit, where other DLLs may be gone already): give back
    // the type information and the class factory.
    if (reserved == nullptr) {
      sms::SMSCntrTypeInfo().Release();
      if (sms::g_factory != nullptr) sms::g_factory->Release();
      sms::g_factory = nullptr;
    }
    DeleteCriticalSection(&sms::g_lock);
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return sms::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_SMSCntr)) return CLASS_E_CLASSNOTAVAILABLE;
  sms::ClassFactory* factory = nullptr;
  {
    // Created on the first request and kept for the life of the DLL.
    sms::CriticalSectionGuard guard;
    if (sms::g_factory == nullptr) {
      sms::g_factory = new (std::nothrow) sms::ClassFactory();
      if (sms::g_factory == nullptr) return E_OUTOFMEMORY;
    }
    factory = sms::g_factory;
  }
  return factory->QueryInterface(riid, object);
}
