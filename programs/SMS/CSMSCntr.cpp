// CSMSCntr: SendSMS and Close over the relay, and IDispatch from the registered type library.
#include "programs/SMS/CSMSCntr.h"

#include <cwchar>
#include <new>
#include <string>

#include "comserver/RelayExchange.h"
#include "comserver/SMSCntr.h"
#include "platform/device_address.h"
#include "platform/tcp.h"
#include "relay/RelayProtocol.h"

namespace sms {
namespace {

// UTF-16 to the PC's ANSI code page, up to the first 0 unit; a null BSTR is the empty string.
std::string AnsiFromBstr(BSTR text) {
  if (text == nullptr) return {};
  const int units = static_cast<int>(::wcsnlen(text, SysStringLen(text)));
  if (units == 0) return {};
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_ACP, 0, text, units, ansi.data(), bytes, nullptr, nullptr);
  }
  return ansi;
}

// True when the BSTR holds a 0 unit before its end (a script's "before\u0000after").
bool HoldsNul(BSTR text) {
  return text != nullptr && ::wcsnlen(text, SysStringLen(text)) != SysStringLen(text);
}

// The answer text back to UTF-16 in a new BSTR; null when no memory is left.
BSTR BstrFromAnsi(const std::string& ansi) {
  if (ansi.empty()) return SysAllocStringLen(nullptr, 0);
  const int length = static_cast<int>(ansi.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units > 0 ? units : 0));
  if (text != nullptr && units > 0)
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, text, units);
  return text;
}

// The calling thread in a single-threaded apartment for the length of one exchange. On a thread of
// the multithreaded apartment the entry fails and the exchange is not tried.
class ApartmentEntry {
 public:
  ApartmentEntry() : result_(CoInitialize(nullptr)) {}
  ~ApartmentEntry() {
    if (entered()) CoUninitialize();
  }
  ApartmentEntry(const ApartmentEntry&) = delete;
  ApartmentEntry& operator=(const ApartmentEntry&) = delete;
  bool entered() const { return SUCCEEDED(result_); }  // S_OK or S_FALSE

 private:
  HRESULT result_;
};

// The apartment entry, then the relay exchange (Winsock start, socket, device address, connect,
// one send, one receive, and the clean-up in reverse order); the apartment is left last.
telmira::RelayOutcome Exchange(const std::string& request) {
  ApartmentEntry apartment;
  if (!apartment.entered()) return {};  // the empty answer, not completed
  return telmira::RelayExchange(telmira::platform::SystemSocketService(),
                                telmira::platform::SystemDeviceAddressSource(), request);
}

// The answer text as a new BSTR for the caller, and the result: 1 when the exchange completed.
HRESULT Deliver(const telmira::RelayOutcome& outcome, BSTR* answer) {
  BSTR text = BstrFromAnsi(outcome.answer);
  if (text == nullptr) return E_OUTOFMEMORY;
  *answer = text;
  return outcome.completed ? S_FALSE : S_OK;
}

}  // namespace

CSMSCntr::CSMSCntr() { LockModule(); }
CSMSCntr::~CSMSCntr() { UnlockModule(); }

STDMETHODIMP CSMSCntr::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_ISMSCntr)) {
    *object = static_cast<ISMSCntr*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CSMSCntr::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

STDMETHODIMP_(ULONG) CSMSCntr::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CSMSCntr::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP CSMSCntr::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  ITypeInfo* cached = nullptr;
  const HRESULT hr = SMSCntrTypeInfo().Get(lcid, &cached);
  if (FAILED(hr)) return hr;
  cached->AddRef();
  *info = cached;
  return S_OK;
}

STDMETHODIMP CSMSCntr::GetIDsOfNames(REFIID /*riid*/, LPOLESTR* names, UINT count, LCID lcid,
                                     DISPID* ids) {
  return SMSCntrTypeInfo().GetIDsOfNames(names, count, lcid, ids);
}

STDMETHODIMP CSMSCntr::Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  const HRESULT hr = SMSCntrTypeInfo().Get(lcid, &info);
  if (FAILED(hr)) return hr;
  return info->Invoke(static_cast<ISMSCntr*>(this), member, flags, params, result, exception,
                      argError);
}

STDMETHODIMP CSMSCntr::SendSMS(BSTR number, BSTR message, BSTR* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = nullptr;
  try {
    // A number beginning with "8" goes out with "+7" in its place; the request is number, "|",
    // message, at most 254 bytes (a longer one is refused with "Request too long" and 0, in
    // RelayExchange).
    const std::string ansiNumber = telmira::RewriteNumber(AnsiFromBstr(number));
    // A "|" in the number would move text of it into the message: refused as smscntr refuses it,
    // before any connection. A 0 unit would end the text in the block there, and the rest would
    // be lost: refused too, never cut.
    if (HoldsNul(number) || ansiNumber.find(telmira::kRelaySeparator) != std::string::npos) {
      return Deliver({std::string(telmira::kAnswerNumberWithSeparator), false}, answer);
    }
    if (HoldsNul(message)) {
      return Deliver({std::string(telmira::kAnswerMessageWithNul), false}, answer);
    }
    return Deliver(Exchange(telmira::MakeSendRequestText(ansiNumber, AnsiFromBstr(message))),
                   answer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;  // never let an exception cross the interface
  }
}

STDMETHODIMP CSMSCntr::Close(BSTR* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = nullptr;
  try {
    // The empty text: a block of 255 bytes 0, the stop request.
    return Deliver(Exchange(std::string()), answer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;  // never let an exception cross the interface
  }
}

}  // namespace sms
