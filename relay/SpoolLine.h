// The relay server's SMS spool: the JSON line of one message, the same on every system (the spool
// services of platform/posix and platform/win32 write it).
#pragma once

#include <string>
#include <string_view>

#include "platform/sms_service.h"
#include "text/string_helpers.h"
#include "text/unicode.h"

namespace telmira {

// {"number":...,"text":...,"status_report":true,"time":"2025-03-01T12:00:00Z"} and a line feed.
inline std::string SpoolLine(const platform::SmsSubmission& message, std::string_view utcTime) {
  // Built by appending: GCC 12 at -O3 wrongly reports -Wrestrict on operator+ chains that start
  // with a literal.
  std::string line = "{\"number\":";
  line += JsonString(Utf16ToUtf8(message.number));
  line += ",\"text\":";
  line += JsonString(Utf16ToUtf8(message.text));
  line += ",\"status_report\":";
  line += message.statusReport ? "true" : "false";
  line += ",\"time\":\"";
  line += utcTime;
  line += "\"}\n";
  return line;
}

}  // namespace telmira
