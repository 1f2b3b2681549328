// One text message through the handheld's SMS service, with the relay's answer text for it.
#pragma once

#include <string_view>

#include "platform/sms_service.h"
#include "relay/AnsiCodePage.h"

namespace telmira {

// Converts number and message from the device's ANSI code page to UTF-16, opens the SMS service,
// sends the whole message to the number in one call and closes the service again. Answers
// "Send success" when the service gave a message identifier, "Error sending message" when it gave
// 0, and "error opening SMS handle" when the service could not be opened (nothing is sent then).
std::string_view SendTextSms(platform::SmsService& sms, AnsiCodePage codePage, bool statusReport,
                             std::string_view number, std::string_view message);

}  // namespace telmira
