// A C++ client of SMS.dll for the tests: loads the DLL from the path it is given (no registration
// needed for that), gets the class object from DllGetClassObject and prints what each call gives,
// one "name: value" line per result. HRESULTs are printed as 0x%08X, answers in brackets (UTF-8).
//
//   sms_client DLL vtable NUMBER TEXT   SendSMS through the interface table
//   sms_client DLL close                Close through the interface table
//   sms_client DLL dispatch NUMBER TEXT names and SendSMS through IDispatch
//   sms_client DLL errors               the refusals: null pointers, other CLSID, aggregation ...
//   sms_client DLL unload               DllCanUnloadNow while objects and locks live
//   sms_client DLL mta NUMBER TEXT      SendSMS from a thread of the multithreaded apartment
//   sms_client DLL threads N NUMBER TEXT  N threads calling SendSMS on one object at once
//   sms_client DLL resources            the version strings, string 100 and the other resources
#include <windows.h>
// clang-format off
#include <ole2.h>
#include <ocidl.h>
// clang-format on

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "SMS_h.h"

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// Set once by wmain before a case runs and only read afterwards, so the worker threads need no
// lock for it or for the two export pointers below.
HMODULE g_dll = nullptr;

// GetProcAddress gives a generic function pointer; the exports' real types are known.
template <typename Function>
Function Export(const char* name) {
  // The step through void* avoids compiler warnings about casting between unrelated function
  // types. A missing export gives null, which wmain checks before it runs a case.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(g_dll, name)));
}
GetClassObjectFunction g_getClassObject = nullptr;
CanUnloadNowFunction g_canUnloadNow = nullptr;

// Converts in two passes: the first call only measures, the second fills a string of exactly that
// size. With an explicit length no terminator is counted and a U+0000 inside the text is kept.
// Length 0 returns early because WideCharToMultiByte treats it as an error.
std::string Utf8(const wchar_t* text, int length) {
  if (text == nullptr || length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Takes the length stored with the BSTR instead of searching for a terminator. A null BSTR gives
// an empty string.
std::string Utf8(BSTR text) { return Utf8(text, text != nullptr ? SysStringLen(text) : 0); }

void PrintResult(const char* name, HRESULT hr) {
  std::printf("%s: 0x%08lX\n", name, static_cast<unsigned long>(hr));
}

// A null answer and an empty one both convert to "", so null is marked: "[] null" against "[]".
void PrintAnswer(const char* name, HRESULT hr, BSTR answer) {
  std::printf("%s: 0x%08lX [%s]%s\n", name, static_cast<unsigned long>(hr), Utf8(answer).c_str(),
              answer == nullptr ? " null" : "");
}

// Returns an object with one reference that the caller must release, or null after printing the
// HRESULT that failed.
ISMSCntr* CreateObject() {
  IClassFactory* factory = nullptr;
  HRESULT hr =
      g_getClassObject(CLSID_SMSCntr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    PrintResult("DllGetClassObject", hr);
    return nullptr;
  }
  ISMSCntr* object = nullptr;
  hr = factory->CreateInstance(nullptr, IID_ISMSCntr, reinterpret_cast<void**>(&object));
  // The object has its own reference, so the factory can go whether or not the creation succeeded.
  factory->Release();
  if (FAILED(hr)) PrintResult("CreateInstance", hr);
  return object;
}

// Returns 1 only when no object could be made; a refused message still returns 0 and shows in the
// printed HRESULT and answer. By the COM rules the caller owns the input strings and also the
// answer it receives, so all three are freed here.
int SendThroughTable(const wchar_t* number, const wchar_t* text) {
  ISMSCntr* object = CreateObject();
  if (object == nullptr) return 1;
  BSTR n = SysAllocString(number);
  BSTR t = SysAllocString(text);
  BSTR answer = nullptr;
  const HRESULT hr = object->SendSMS(n, t, &answer);
  PrintAnswer("SendSMS", hr, answer);
  SysFreeString(answer);
  SysFreeString(n);
  SysFreeString(t);
  object->Release();
  return 0;
}

// A number and a message holding U+0000 ("before\0after"), which no command line carries: each
// must be refused with an answer, never cut at the 0.
int SendHoldingNul() {
  ISMSCntr* object = CreateObject();
  if (object == nullptr) return 1;
  static const wchar_t kText[] = L"before\0after";
  // Split after \0 because an octal escape takes up to three digits: "\01234567" would be read as
  // \012 followed by "34567".
  static const wchar_t kNumber[] =
      L"8926\0"
      L"1234567";
  // Units are counted without the final terminator: 6 + 1 + 5 = 12 for the text, 4 + 1 + 7 = 12
  // for the number. Each case pairs one such string with an ordinary one, so a refusal can be
  // traced to a single argument.
  const struct {
    const wchar_t* number;
    UINT numberUnits;
    const wchar_t* text;
    UINT textUnits;
  } cases[] = {{L"89261234567", 11, kText, 12}, {kNumber, 12, L"Hello", 5}};
  for (const auto& c : cases) {
    // SysAllocStringLen copies the given count of units; SysAllocString would stop at the first 0
    // and the case would test nothing.
    BSTR n = SysAllocStringLen(c.number, c.numberUnits);
    BSTR t = SysAllocStringLen(c.text, c.textUnits);
    BSTR answer = nullptr;
    const HRESULT hr = object->SendSMS(n, t, &answer);
    PrintAnswer("SendSMS", hr, answer);
    SysFreeString(answer);
    SysFreeString(n);
    SysFreeString(t);
  }
  object->Release();
  return 0;
}

int CloseThroughTable() {
  ISMSCntr* object = CreateObject();
  if (object == nullptr) return 1;
  BSTR answer = nullptr;
  const HRESULT hr = object->Close(&answer);
  PrintAnswer("Close", hr, answer);
  SysFreeString(answer);
  object->Release();
  return 0;
}

// Calls the object the way a late-bound script does, through names and Invoke rather than the
// interface table. The Invoke uses DISPID 1 directly, so it does not depend on the name lookups
// before it.
int SendThroughDispatch(const wchar_t* number, const wchar_t* text) {
  ISMSCntr* object = CreateObject();
  if (object == nullptr) return 1;
  IDispatch* dispatch = nullptr;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // QueryInterface added a reference of its own for dispatch, which keeps the object alive from
  // here on.
  object->Release();

  UINT count = 0;
  PrintResult("GetTypeInfoCount", dispatch->GetTypeInfoCount(&count));
  std::printf("type infos: %u\n", count);
  // Exact names come from the module's cache, others (another case) from the type information.
  for (const wchar_t* name : {L"SendSMS", L"Close", L"sendsms", L"Nothing"}) {
    // -1 is DISPID_UNKNOWN, so a lookup that writes no id prints -1 and not the id of the name
    // before it.
    DISPID id = -1;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    std::printf("GetIDsOfNames %s: 0x%08lX %ld\n", Utf8(name, lstrlenW(name)).c_str(),
                static_cast<unsigned long>(hr), static_cast<long>(id));
  }

  // Arguments go in reverse order.
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // The last parameter comes first in the array: args[1] is the number and args[0] the text.
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(number);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(text);
  // Two positional arguments and no named ones.
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                &exception, &argError);
  // Without a BSTR result the variant's union holds no string to read, so the answer is printed as
  // null.
  PrintAnswer("Invoke SendSMS", hr, result.vt == VT_BSTR ? result.bstrVal : nullptr);
  // Must follow the printing, since clearing frees the BSTR that was printed. Clearing the
  // arguments likewise frees the two strings allocated above.
  VariantClear(&result);
  VariantClear(&args[0]);
  VariantClear(&args[1]);
  dispatch->Release();
  return 0;
}

int Errors() {
  HRESULT hr = g_getClassObject(IID_ISMSCntr, IID_IClassFactory, nullptr);
  PrintResult("DllGetClassObject null", hr);
  void* unused = nullptr;
  // The interface's id serves as a well-formed GUID that is not the class's CLSID.
  hr = g_getClassObject(IID_ISMSCntr, IID_IClassFactory, &unused);
  PrintResult("DllGetClassObject other CLSID", hr);

  IClassFactory* factory = nullptr;
  hr = g_getClassObject(CLSID_SMSCntr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  PrintResult("DllGetClassObject", hr);
  if (FAILED(hr)) return 1;
  IUnknown* outer = factory;  // any object will do as the would-be outer object
  // Asks for IUnknown because COM allows an aggregated object to be created only through that
  // interface; a refusal then concerns the outer object and not the requested IID.
  hr = factory->CreateInstance(outer, IID_IUnknown, &unused);
  PrintResult("CreateInstance outer", hr);
  hr = factory->CreateInstance(nullptr, IID_ISMSCntr, nullptr);
  PrintResult("CreateInstance null", hr);
  hr = factory->CreateInstance(nullptr, IID_IPersist, &unused);
  PrintResult("CreateInstance IPersist", hr);

  ISMSCntr* object = nullptr;
  factory->CreateInstance(nullptr, IID_ISMSCntr, reinterpret_cast<void**>(&object));
  factory->Release();
  struct Asked {
    const char* name;
    const IID& iid;
  };
  // answer starts as null for each interface, so only a pointer really handed out is released.
  for (const Asked& asked :
       {Asked{"IUnknown", IID_IUnknown}, Asked{"IDispatch", IID_IDispatch},
        Asked{"ISMSCntr", IID_ISMSCntr}, Asked{"ISupportErrorInfo", IID_ISupportErrorInfo},
        Asked{"IMarshal", IID_IMarshal}, Asked{"IProvideClassInfo", IID_IProvideClassInfo}}) {
    IUnknown* answer = nullptr;
    hr = object->QueryInterface(asked.iid, reinterpret_cast<void**>(&answer));
    std::printf("QueryInterface %s: 0x%08lX\n", asked.name, static_cast<unsigned long>(hr));
    if (answer != nullptr) answer->Release();
  }
  // One string serves as both number and text, as only the null answer pointer matters here.
  BSTR number = SysAllocString(L"89261234567");
  PrintResult("SendSMS null answer", object->SendSMS(number, number, nullptr));
  PrintResult("Close null answer", object->Close(nullptr));
  SysFreeString(number);
  ITypeInfo* info = nullptr;
  // An IDispatch object has at most one type description, at index 0, so index 1 is out of range.
  PrintResult("GetTypeInfo 1", object->GetTypeInfo(1, LOCALE_USER_DEFAULT, &info));
  object->Release();

  // The exports by their ordinals.
  const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                         "DllUnregisterServer"};
  // names is listed in ordinal order, so ordinal 1 belongs to names[0]. MAKEINTRESOURCEA puts the
  // number where GetProcAddress expects a name, and both lookups must give the same address.
  for (int ordinal = 1; ordinal <= 4; ++ordinal) {
    const bool same = GetProcAddress(g_dll, MAKEINTRESOURCEA(ordinal)) ==
                      GetProcAddress(g_dll, names[ordinal - 1]);
    std::printf("ordinal %d %s: %s\n", ordinal, names[ordinal - 1], same ? "yes" : "no");
  }
  return 0;
}

// Prints DllCanUnloadNow after each step, so that a factory, an object and a lock are each seen as
// the one thing that could hold the module.
int Unload() {
  auto state = [] { return g_canUnloadNow() == S_OK ? "S_OK" : "S_FALSE"; };
  std::printf("start: %s\n", state());
  IClassFactory* factory = nullptr;
  g_getClassObject(CLSID_SMSCntr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  std::printf("factory held: %s\n", state());
  ISMSCntr* object = nullptr;
  factory->CreateInstance(nullptr, IID_ISMSCntr, reinterpret_cast<void**>(&object));
  // Leaves the object as the only reference, so the next line shows its effect alone.
  factory->Release();
  std::printf("object alive: %s\n", state());
  object->Release();
  std::printf("object released: %s\n", state());
  g_getClassObject(CLSID_SMSCntr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  factory->LockServer(TRUE);
  // After this only the lock count can keep the module in use.
  factory->Release();
  std::printf("locked: %s\n", state());
  factory->LockServer(FALSE);  // the module keeps the factory: the pointer stays good
  std::printf("unlocked: %s\n", state());
  return 0;
}

// The apartment belongs to the thread, so the object is created, used and released on the worker
// itself, between CoInitializeEx and CoUninitialize. Capturing by reference is possible because
// join comes before the return.
int SendFromMultithreaded(const wchar_t* number, const wchar_t* text) {
  std::thread worker([&] {
    PrintResult("CoInitializeEx", CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    SendThroughTable(number, text);
    CoUninitialize();
  });
  worker.join();
  return 0;
}

// All threads call through the same interface pointer, with no marshalling between them, so the
// calls can overlap inside the object.
int SendFromThreads(int count, const wchar_t* number, const wchar_t* text) {
  ISMSCntr* object = CreateObject();
  if (object == nullptr) return 1;
  // Sized before the threads start: each one writes only its own element and nothing reallocates,
  // so no lock is needed.
  std::vector<HRESULT> results(static_cast<std::size_t>(count));
  std::vector<std::string> answers(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // i is captured by value because the loop goes on changing it; the vectors and the object
    // outlive the threads.
    threads.emplace_back([&, i] {
      BSTR n = SysAllocString(number);
      BSTR t = SysAllocString(text);
      BSTR answer = nullptr;
      results[i] = object->SendSMS(n, t, &answer);
      // Copied before the BSTR is freed, for printing after the join.
      answers[i] = Utf8(answer);
      SysFreeString(answer);
      SysFreeString(n);
      SysFreeString(t);
    });
  }
  // Every thread must be done before the object is released and the results are read. Printing
  // afterwards also keeps the lines in index order.
  for (auto& thread : threads) thread.join();
  object->Release();
  for (int i = 0; i < count; ++i) {
    std::printf("thread %d: 0x%08lX [%s]\n", i, static_cast<unsigned long>(results[i]),
                answers[i].c_str());
  }
  return 0;
}

// Reads the version data from the file at path, but string 100 and the other resources from the
// module already loaded in g_dll.
int Resources(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, info.data())) {
    std::printf("no version resource\n");
    return 1;
  }
  for (const wchar_t* name :
       {L"FileVersion", L"ProductVersion", L"InternalName", L"OriginalFilename"}) {
    // The block name is language 0409 followed by code page 04B0 (hex for 1200, UTF-16). It is
    // fixed here, so strings under another translation print "(none)".
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    // value points into info and is not a copy, so it is not freed and info must stay alive while
    // it is used.
    const bool found =
        VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
    std::printf("%s: %s\n", Utf8(name, lstrlenW(name)).c_str(),
                found ? Utf8(value, lstrlenW(value)).c_str() : "(none)");
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("fixed version: %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  }
  wchar_t project[64] = {};
  // Returns the number of characters copied, 0 when the string is missing, which prints as an
  // empty value.
  const int projectLength = LoadStringW(g_dll, 100, project, 64);
  std::printf("string 100: %s\n", Utf8(project, projectLength).c_str());
  struct Wanted {
    const wchar_t* type;
    int id;
  };
  for (const Wanted& wanted :
       {Wanted{L"TYPELIB", 1}, Wanted{L"REGISTRY", 101}, Wanted{L"REGISTRY", 102}}) {
    const bool found = FindResourceW(g_dll, MAKEINTRESOURCEW(wanted.id), wanted.type) != nullptr;
    std::printf("%s %d: %s\n", Utf8(wanted.type, lstrlenW(wanted.type)).c_str(), wanted.id,
                found ? "yes" : "no");
  }
  return 0;
}

}  // namespace

// Exits with 64 for wrong usage, 1 when the DLL or its exports cannot be loaded, and otherwise
// with the result of the case.
int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sms_client DLL CASE [ARGS...]\n");
    return 64;
  }
  g_dll = LoadLibraryW(argv[1]);
  if (g_dll == nullptr) {
    std::printf("LoadLibrary: %lu\n", GetLastError());
    return 1;
  }
  g_getClassObject = Export<GetClassObjectFunction>("DllGetClassObject");
  g_canUnloadNow = Export<CanUnloadNowFunction>("DllCanUnloadNow");
  if (g_getClassObject == nullptr || g_canUnloadNow == nullptr) {
    std::printf("exports missing\n");
    return 1;
  }
  const std::wstring command = argv[2];
  // Stays 64 when no branch matches, which includes a known case with the wrong number of
  // arguments.
  int result = 64;
  // The client's own thread is a single-threaded apartment, as a script host's is.
  CoInitialize(nullptr);
  // argc counts the program, the DLL and the case too, so NUMBER and TEXT make 5, and "threads"
  // with its N makes 6.
  if (command == L"vtable" && argc == 5) {
    result = SendThroughTable(argv[3], argv[4]);
  } else if (command == L"nul") {
    result = SendHoldingNul();
  } else if (command == L"close") {
    result = CloseThroughTable();
  } else if (command == L"dispatch" && argc == 5) {
    result = SendThroughDispatch(argv[3], argv[4]);
  } else if (command == L"errors") {
    result = Errors();
  } else if (command == L"resources") {
    result = Resources(argv[1]);
  } else if (command == L"unload") {
    result = Unload();
  } else if (command == L"mta" && argc == 5) {
    result = SendFromMultithreaded(argv[3], argv[4]);
  } else if (command == L"threads" && argc == 6) {
    result = SendFromThreads(_wtoi(argv[3]), argv[4], argv[5]);
  } else {
    std::fprintf(stderr, "unknown case\n");
  }
  // Comes after the case has released its objects, since COM must stay initialized on this thread
  // while they are in use.
  CoUninitialize();
  std::fflush(stdout);
  return result;
}
