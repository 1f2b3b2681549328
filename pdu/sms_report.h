// Writes a decoded PDU (pdu/sms_decoder.h) for people, one "Field: value" line each, or as one
// JSON object. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "pdu/sms_decoder.h"
#include "text/string_helpers.h"  // JsonString, which the JSON forms are made with

namespace telmira {

// Lines ending in "\n". Control characters of the message text are shown as \r, \n, \xNN.
std::string FormatPduText(const SmsPdu& pdu);

// One JSON object on one line, without a line end. Absent fields are null.
std::string FormatPduJson(const SmsPdu& pdu);

// Text for a terminal: CR, LF and backslash become \r, \n, \\, other control characters \xNN.
// With `escapeNonAscii` the bytes 0x80..0xFF become \xNN too, for text that is not UTF-8.
std::string PrintableText(std::string_view text, bool escapeNonAscii = false);

}  // namespace telmira
