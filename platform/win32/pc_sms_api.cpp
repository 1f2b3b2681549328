// Platform layer, Win32 on a PC: SmsOpen, SmsSendMessage and SmsClose of the handheld's SMS API,
// which a Windows PC lacks, over the service the program installs (a spool or a GSM modem). Only
// the API's bookkeeping lives here; a Windows CE build links its SDK's sms.lib instead.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/pc_sms.h"
#include "platform/win32/sms_api.h"

namespace telmira::platform {
namespace {

struct PcSmsApi {
  std::mutex mutex;
  std::unique_ptr<SmsService> service;
  std::map<SMS_HANDLE, std::unique_ptr<SmsHandle>> handles;
  SMS_HANDLE lastHandle = 0;
};

PcSmsApi& Api() {
  static PcSmsApi api;
  return api;
}

// The text of a NUL-terminated field of at most `size` units.
std::u16string FieldText(const WCHAR* field, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i < size && field[i] != 0; ++i) text.push_back(field[i]);
  return text;
}

}  // namespace

void InstallPcSmsService(std::unique_ptr<SmsService> service) {
  PcSmsApi& api = Api();
  std::lock_guard lock(api.mutex);
  api.service = std::move(service);
}

}  // namespace telmira::platform

using telmira::platform::Api;
using telmira::platform::PcSmsApi;

extern "C" HRESULT SmsOpen(const LPCWSTR ptsMessageProtocol, const DWORD dwMessageModes,
                           LPSMS_HANDLE psmshHandle, HANDLE* const phMessageAvailableEvent) {
  if (ptsMessageProtocol == nullptr || psmshHandle == nullptr) return E_INVALIDARG;
  // Only the text protocol, and only for sending: nothing is ever received here.
  if (std::wstring(ptsMessageProtocol) != SMS_MSGTYPE_TEXT) return E_INVALIDARG;
  if (dwMessageModes != SMS_MODE_SEND || phMessageAvailableEvent != nullptr) return E_NOTIMPL;
  PcSmsApi& api = Api();
  std::lock_guard lock(api.mutex);
  if (!api.service) return E_FAIL;
  auto handle = api.service->Open();
  if (!handle) return E_FAIL;
  if (++api.lastHandle == 0) ++api.lastHandle;
  api.handles[api.lastHandle] = std::move(handle.value());
  *psmshHandle = api.lastHandle;
  return S_OK;
}

extern "C" HRESULT SmsSendMessage(const SMS_HANDLE smshHandle, const SMS_ADDRESS* const,
                                  const SMS_ADDRESS* const psmsaDestinationAddress,
                                  const SYSTEMTIME* const, const BYTE* const pbData,
                                  const DWORD dwDataSize, const BYTE* const pbProviderSpecificData,
                                  const DWORD dwProviderSpecificDataSize,
                                  const SMS_DATA_ENCODING smsdeDataEncoding, const DWORD dwOptions,
                                  SMS_MESSAGE_ID* psmsmidMessageID) {
  if (psmsmidMessageID != nullptr) *psmsmidMessageID = 0;
  // The service centre and the validity period are the service's own: its settings decide.
  if (psmsaDestinationAddress == nullptr || psmsmidMessageID == nullptr) return E_INVALIDARG;
  if (dwDataSize % 2 != 0 || (dwDataSize > 0 && pbData == nullptr)) return E_INVALIDARG;
  if (pbProviderSpecificData == nullptr ||
      dwProviderSpecificDataSize != sizeof(TEXT_PROVIDER_SPECIFIC_DATA)) {
    return E_INVALIDARG;
  }
  // The service chooses the encoding, as SMSDE_OPTIMAL asks; a forced one is not offered.
  if (smsdeDataEncoding != SMSDE_OPTIMAL || dwOptions != SMS_OPTION_DELIVERY_NONE) {
    return E_NOTIMPL;
  }
  TEXT_PROVIDER_SPECIFIC_DATA provider;
  std::memcpy(&provider, pbProviderSpecificData, sizeof provider);

  telmira::platform::SmsSubmission message;
  // Every destination counts as international (the only type the relay server uses).
  message.number =
      telmira::platform::FieldText(psmsaDestinationAddress->ptsAddress, SMS_MAX_ADDRESS_LENGTH);
  message.text.resize(dwDataSize / 2);
  std::memcpy(message.text.data(), pbData, dwDataSize);
  message.statusReport = (provider.dwMessageOptions & PS_MESSAGE_OPTION_STATUSREPORT) != 0;

  PcSmsApi& api = Api();
  std::lock_guard lock(api.mutex);
  const auto found = api.handles.find(smshHandle);
  if (found == api.handles.end()) return E_HANDLE;
  // Taken only when the service accepted the message: then, and only then, an identifier.
  *psmsmidMessageID = found->second->SendMessage(message);
  return *psmsmidMessageID != 0 ? S_OK : E_FAIL;
}

extern "C" HRESULT SmsClose(const SMS_HANDLE smshHandle) {
  PcSmsApi& api = Api();
  std::lock_guard lock(api.mutex);
  return api.handles.erase(smshHandle) == 1 ? S_OK : E_HANDLE;
}
