// SMS.dll, the module: its instance, its lock count and the type information of ISMSCntr that it
// loads once from the registered type library and keeps until it is unloaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on

namespace sms {

HINSTANCE ModuleInstance();

// The module's lock count: one for every living object, every LockServer(TRUE) and every reference
// to the class factory beyond the module's own.
void LockModule();
void UnlockModule();
LONG ModuleLockCount();

// The type information of ISMSCntr (its interface part, so that Invoke calls through the table),
// with the names of its members. Loaded under the module's critical section on first use; a failed
// load is not kept, so a later call after registering succeeds.
class TypeInfoCache {
 public:
  // A borrowed pointer, valid until the module is unloaded.
  HRESULT Get(LCID lcid, ITypeInfo** info);
  // One name: the cache of member names, compared exactly; otherwise the type information.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  void Release();

 private:
  HRESULT Load(LCID lcid);

  ITypeInfo* info_ = nullptr;
  std::vector<std::pair<std::wstring, DISPID>> names_;
};

TypeInfoCache& SMSCntrTypeInfo();

}  // namespace sms
