// Platform layer, Win32: the relay server's SMS service over the handheld's SMS API (SmsOpen,
// SmsSendMessage, SmsClose). Only calls a Windows CE handheld offers live here (wide calls, no
// console), so that a build for the handheld needs nothing but its SDK.
#include "platform/sms_service.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/sms_api.h"

namespace telmira::platform {
namespace {

// One static instance that every send fills anew, as the handheld program keeps it.
TEXT_PROVIDER_SPECIFIC_DATA providerData;

class SmsApiHandle final : public SmsHandle {
 public:
  explicit SmsApiHandle(SMS_HANDLE handle) : handle_(handle) {}
  ~SmsApiHandle() override { ::SmsClose(handle_); }
  SmsApiHandle(const SmsApiHandle&) = delete;
  SmsApiHandle& operator=(const SmsApiHandle&) = delete;

  std::uint32_t SendMessage(const SmsSubmission& message) override {
    // Every number as international, whether or not it begins with "+"; at most the field's 256
    // units, the last of which stays the terminator.
    SMS_ADDRESS destination;
    std::memset(&destination, 0, sizeof destination);
    destination.smsatAddressType = SMSAT_INTERNATIONAL;
    const std::size_t units =
        std::min<std::size_t>(message.number.size(), SMS_MAX_ADDRESS_LENGTH - 1);
    std::copy_n(message.number.begin(), units, destination.ptsAddress);

    std::memset(&providerData, 0, sizeof providerData);
    providerData.dwMessageOptions =
        message.statusReport ? PS_MESSAGE_OPTION_STATUSREPORT : PS_MESSAGE_OPTION_NONE;
    providerData.psMessageClass = PS_MESSAGE_CLASS1;
    providerData.psReplaceOption = PSRO_NONE;

    // The whole text in one call, without its terminator; the service chooses GSM 7-bit or UCS2
    // and splits a long text. Only the message identifier decides, never the result code.
    SMS_MESSAGE_ID messageId = 0;
    (void)::SmsSendMessage(handle_, nullptr, &destination, nullptr,
                           reinterpret_cast<const BYTE*>(message.text.data()),
                           static_cast<DWORD>(message.text.size() * sizeof(char16_t)),
                           reinterpret_cast<const BYTE*>(&providerData), sizeof providerData,
                           SMSDE_OPTIMAL, SMS_OPTION_DELIVERY_NONE, &messageId);
    return messageId;
  }

 private:
  SMS_HANDLE handle_;
};

class SmsApiService final : public SmsService {
 public:
  Result<std::unique_ptr<SmsHandle>> Open() override {
    SMS_HANDLE handle = 0;
    const HRESULT opened = ::SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &handle, nullptr);
    if (FAILED(opened)) {
      return SysError{static_cast<int>(opened), "the SMS service cannot be opened"};
    }
    return std::unique_ptr<SmsHandle>(std::make_unique<SmsApiHandle>(handle));
  }
};

}  // namespace

Result<std::unique_ptr<SmsService>> MakeSystemSmsService() {
  return std::unique_ptr<SmsService>(std::make_unique<SmsApiService>());
}

}  // namespace telmira::platform
