// Platform layer, shared by the systems' spool services: the spool's JSON line for one message
// (portable, no system header; for the platform implementations only).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/sms_service.h"
#include "text/unicode.h"

namespace telmira::platform {

inline std::string SpoolJsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// {"number":...,"text":...,"status_report":true,"time":"2025-03-01T12:00:00Z"} and a line feed.
inline std::string SpoolLine(const SmsSubmission& message, std::string_view utcTime) {
  // Built by appending: GCC 12 at -O3 wrongly reports -Wrestrict on operator+ chains that start
  // with a literal.
  std::string line = "{\"number\":";
  line += SpoolJsonString(Utf16ToUtf8(message.number));
  line += ",\"text\":";
  line += SpoolJsonString(Utf16ToUtf8(message.text));
  line += ",\"status_report\":";
  line += message.statusReport ? "true" : "false";
  line += ",\"time\":\"";
  line += utcTime;
  line += "\"}\n";
  return line;
}

}  // namespace telmira::platform
