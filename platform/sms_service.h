// Platform layer: the handheld's SMS service that the relay server sends through (portable
// interface, no system header).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace telmira::platform {

// One text message as the handheld's text SMS protocol takes it. The destination always has the
// international address type, whether or not the number begins with "+"; the message class is 1,
// there is no replace option and no header data, and the service chooses GSM 7-bit or UCS-2.
struct SmsSubmission {
  std::u16string number;
  std::u16string text;  // the whole text, without a terminator; the service splits long texts
  bool statusReport = false;
};

// An open handle of the SMS service, opened for sending. Destroying it closes it.
class SmsHandle {
 public:
  virtual ~SmsHandle() = default;
  // Hands one message to the service and gives back its message identifier: not 0 when the service
  // took the message for sending, 0 when it did not.
  virtual std::uint32_t SendMessage(const SmsSubmission& message) = 0;
};

class SmsService {
 public:
  virtual ~SmsService() = default;
  // Opens the service for sending; fails when there is no service to send through.
  virtual Result<std::unique_ptr<SmsHandle>> Open() = 0;
};

// The SMS service the system offers. On Linux it is chosen by the environment:
//   GANTREL_SMS_SPOOL=FILE       every message is appended to FILE as one JSON line
//   GANTREL_SMS_COMMAND=PROGRAM  PROGRAM (with the arguments written after it) runs once per
//                                message with the number and the text (UTF-8) as two more
//                                arguments, never through a shell
//   GANTREL_SMS_TAKEN=STATUS     the exit status of PROGRAM that means taken (default 200)
// With neither set there is no service, and every Open fails. A malformed setting (both set, a
// status outside 0..255, an empty command) is an error here.
Result<std::unique_ptr<SmsService>> MakeSystemSmsService();

}  // namespace telmira::platform
