// Human-readable and JSON forms of a decoded PDU.
#include "pdu/sms_report.h"

#include "pdu/hex_text.h"

namespace telmira {

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// one is added. The empty string after the switch is reached only by a value outside the enum.
const char* AlphabetName(SmsAlphabet a) {
  switch (a) {
    case SmsAlphabet::Gsm7:
      return "GSM 7-bit";
    case SmsAlphabet::EightBit:
      return "8-bit";
    case SmsAlphabet::Ucs2:
      return "UCS2";
  }
  return "";
}

const char* TypeName(SmsMessageType t) {
  switch (t) {
    case SmsMessageType::Deliver:
      return "SMS-DELIVER";
    case SmsMessageType::Submit:
      return "SMS-SUBMIT";
    case SmsMessageType::StatusReport:
      return "SMS-STATUS-REPORT";
  }
  return "";
}

// The same SmsPdu::address field holds a different party for each message type, so its label is
// chosen from the type. The JSON form picks its own lower-case key in FormatPduJson.
const char* AddressRole(SmsMessageType t) {
  switch (t) {
    case SmsMessageType::Deliver:
      return "Originator";
    case SmsMessageType::Submit:
      return "Destination";
    case SmsMessageType::StatusReport:
      return "Recipient";
  }
  return "";
}

const char* TypeOfNumberName(int ton) {
  static constexpr const char* kNames[] = {"unknown",          "international", "national",
                                           "network specific", "subscriber",    "alphanumeric",
                                           "abbreviated",      "reserved"};
  // The mask keeps the index within the eight entries whatever value is passed. An address type
  // octet of 0x91 has 1 in bits 6..4 and so reads as "international".
  return kNames[ton & 0x07];
}

// Values that have no case, such as 2, 7 or 15, read as "reserved", so the caller gets a word for
// any input.
const char* NumberingPlanName(int npi) {
  switch (npi) {
    case 0x0:
      return "unknown";
    case 0x1:
      return "ISDN/telephone";
    case 0x3:
      return "data";
    case 0x4:
      return "telex";
    case 0x5:
      return "SC specific 5";
    case 0x6:
      return "SC specific 6";
    case 0x8:
      return "national";
    case 0x9:
      return "private";
    case 0xA:
      return "ERMES";
    default:
      return "reserved";
  }
}

std::string AddressText(const SmsAddress& a) {
  return a.number + " (type " + hex::Octet(a.type) + ": " + TypeOfNumberName(a.typeOfNumber) +
         ", " + NumberingPlanName(a.numberingPlan) + ")";
}

std::string DcsText(const SmsDataCoding& d) {
  std::string out = hex::Octet(d.value) + ": " + d.group + ", " + AlphabetName(d.alphabet);
  if (d.reservedAlphabet) out += " (reserved alphabet, read as GSM 7-bit)";
  if (d.compressed) out += ", compressed";
  // The test is on the optional, not on its value: class 0 is a real class and must be printed,
  // while an unset class adds nothing.
  if (d.messageClass) {
    out += ", class " + std::to_string(*d.messageClass);
    if (*d.messageClass == 0) out += " (flash)";
  }
  // Three states are told apart: an unset optional adds nothing, false prints "off" and true
  // prints "on".
  if (d.waitingActive) {
    out += std::string(", ") + d.waitingKind + " waiting indication " +
           (*d.waitingActive ? "on" : "off");
  }
  return out;
}

// Lists the flags that are set, separated by commas, or "none". The message type is looked at
// first because statusReport has a different meaning in each type, and the validity period format
// exists only in a SUBMIT.
std::string Flags(const SmsPdu& p) {
  std::string out;
  // Writes the separator only when something is already in the list, so the calls below can come
  // in any combination without a leading or trailing comma.
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ", ";
    out += name;
  };
  if (p.type == SmsMessageType::Deliver) {
    add(p.moreMessages, "more messages waiting");
    add(p.loopPrevention, "loop prevention");
    add(p.statusReport, "status report indicated");
  } else if (p.type == SmsMessageType::StatusReport) {
    add(p.moreMessages, "more messages waiting");
    add(p.loopPrevention, "loop prevention");
    add(p.statusReport, "reports an SMS-COMMAND");
  } else {
    add(p.rejectDuplicates, "reject duplicates");
    // Indexed by bits 4..3 of the first octet. For 0x11 the shift gives 2, and the mask keeps 2,
    // "validity period relative". Entry 0 is null because 00 means that the message has no
    // validity period.
    static constexpr const char* kFormats[] = {nullptr, "validity period enhanced",
                                               "validity period relative",
                                               "validity period absolute"};
    const char* format = kFormats[(p.firstOctet >> 3) & 0x03];
    // The name argument is evaluated even when the flag is off, so the null entry is swapped for
    // an empty string before the call.
    add(format != nullptr, format ? format : "");
    add(p.statusReport, "status report requested");
  }
  add(p.udhi, "user data header");
  add(p.replyPath, "reply path");
  return out.empty() ? "none" : out;
}

void Line(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ": ";
  out += value;
  out += '\n';
}

// JSON object builder: keys in order, values already written as JSON.
class JsonObject {
 public:
  // An empty text_ means that no key has been written yet, so the first call opens the brace and
  // later ones put a comma. The value is copied unchanged and must already be valid JSON;
  // duplicate keys are not detected. Int("a", 1) followed by Bool("b", true) leaves
  // {"a":1,"b":true without the closing brace.
  JsonObject& Raw(const char* key, const std::string& json) {
    text_ += text_.empty() ? "{" : ",";
    text_ += JsonString(key);
    text_ += ':';
    text_ += json;
    return *this;
  }
  JsonObject& Str(const char* key, std::string_view value) { return Raw(key, JsonString(value)); }
  // Taking a long makes octet fields such as an id or a pid come out as numbers, not as
  // characters.
  JsonObject& Int(const char* key, long value) { return Raw(key, std::to_string(value)); }
  JsonObject& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  // The closing brace goes on a copy and text_ stays open. Returning by value also lets a chain on
  // a temporary builder hand its result to the caller.
  std::string Done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string AddressJson(const SmsAddress& a) {
  return JsonObject()
      .Int("length", a.length)
      .Int("type", a.type)
      .Str("typeOfNumber", TypeOfNumberName(a.typeOfNumber))
      .Str("numberingPlan", NumberingPlanName(a.numberingPlan))
      .Str("digits", a.digits)
      .Str("number", a.number)
      .Done();
}

}  // namespace

// Makes the text fit on one line by escaping control characters, DEL and, on request, every byte
// from 0x80 up. Without escapeNonAscii, UTF-8 sequences pass through byte by byte and stay intact.
std::string PrintableText(std::string_view text, bool escapeNonAscii) {
  std::string out;
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test below,
    // so all non-ASCII text would be escaped even when that was not asked for.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Doubling the backslash keeps a literal backslash followed by "n" in the message distinct
      // from an escaped line feed.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || (escapeNonAscii && c >= 0x80)) {
      out += "\\x";
      hex::AppendOctet(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string StatusText(const SmsStatus& st) {
  return hex::Octet(static_cast<unsigned>(st.value)) + ": " + OutcomeName(st.outcome) + ", " +
         st.meaning + " (" + st.category + ")";
}

// Expects a PDU from a successful decode. A line is left out where the field does not apply to the
// type, while some absent fields are spelled out as "none".
std::string FormatPduText(const SmsPdu& p) {
  std::string out;
  Line(out, "SMSC", p.smsc ? AddressText(*p.smsc) : "none");
  Line(out, "Type", TypeName(p.type));
  Line(out, "First octet", hex::Octet(p.firstOctet) + " (" + Flags(p) + ")");
  if (p.messageReference) Line(out, "Message reference", std::to_string(*p.messageReference));
  Line(out, AddressRole(p.type), AddressText(p.address));
  if (p.type == SmsMessageType::StatusReport) {
    Line(out, "Time stamp", p.timestamp + " (" + p.timestampRaw + ")");
    Line(out, "Discharge time", p.dischargeTime + " (" + p.dischargeTimeRaw + ")");
    if (p.status) Line(out, "Status", StatusText(*p.status));
    Line(out, "Parameter indicator",
         p.parameterIndicator ? hex::Octet(static_cast<unsigned>(*p.parameterIndicator)) : "none");
    // An absent TP-PID reads as 00, the same as a real 00, so only bit 0 of the indicator tells
    // whether to show it. Bit 1 does the same for the data coding below: an indicator of 0x01
    // prints the identifier but not the coding.
    if (p.parameterIndicator && (*p.parameterIndicator & 0x01)) {
      Line(out, "Protocol identifier", hex::Octet(p.pid));
    }
    if (p.parameterIndicator && (*p.parameterIndicator & 0x02)) {
      Line(out, "Data coding", DcsText(p.dcs));
    }
    // A report without TP-UDL ends here; going on would print a length of 0 and an empty text as
    // if the PDU had carried them.
    if (!p.hasUserData) return out;
  } else {
    Line(out, "Protocol identifier", hex::Octet(p.pid));
    Line(out, "Data coding", DcsText(p.dcs));
    if (p.type == SmsMessageType::Submit) {
      Line(out, "Validity period",
           p.validity ? p.validity->format + " " + p.validity->raw + ": " + p.validity->text
                      : "none");
    } else {
      Line(out, "Time stamp", p.timestamp + " (" + p.timestampRaw + ")");
    }
  }
  Line(out, "User data length", std::to_string(p.userDataLength));
  for (const UdhElement& e : p.udh) {
    Line(out, "Header element",
         hex::Octet(e.id) + " " + e.name + " [" + e.dataHex + "]" +
             (e.detail.empty() ? "" : ": " + e.detail));
  }
  if (p.concatenation) {
    const SmsConcatenation& c = *p.concatenation;
    Line(out, "Concatenation",
         "part " + std::to_string(c.sequence) + " of " + std::to_string(c.total) + ", reference " +
             std::to_string(c.reference) + " (" + std::to_string(c.referenceBits) + "-bit)");
  }
  // For 8-bit or compressed data the text field says nothing useful, so the hex is printed in its
  // place.
  if (p.textIsHex) {
    Line(out, "User data", p.userDataHex);
  } else {
    Line(out, "Text", PrintableText(p.text));
  }
  return out;
}

// Follows the same branches as FormatPduText but writes most absent values as null, so readers
// find the keys in place. Unlike the text form, it writes pid and dcs for every report;
// parameterIndicator tells whether they were present.
std::string FormatPduJson(const SmsPdu& p) {
  JsonObject o;
  o.Raw("smsc", p.smsc ? AddressJson(*p.smsc) : "null");
  o.Str("type", TypeName(p.type));
  o.Int("firstOctet", p.firstOctet);
  JsonObject flags;
  if (p.type == SmsMessageType::Deliver) {
    flags.Bool("moreMessages", p.moreMessages).Bool("loopPrevention", p.loopPrevention);
    flags.Bool("statusReportIndication", p.statusReport);
  } else if (p.type == SmsMessageType::StatusReport) {
    flags.Bool("moreMessages", p.moreMessages).Bool("loopPrevention", p.loopPrevention);
    flags.Bool("statusReportQualifier", p.statusReport);
  } else {
    flags.Bool("rejectDuplicates", p.rejectDuplicates).Bool("statusReportRequest", p.statusReport);
  }
  flags.Bool("userDataHeader", p.udhi);
  // A report has no reply path flag, so the key is left out instead of being given as false.
  if (p.type != SmsMessageType::StatusReport) flags.Bool("replyPath", p.replyPath);
  o.Raw("flags", flags.Done());
  o.Raw("messageReference", p.messageReference ? std::to_string(*p.messageReference) : "null");
  // The key itself depends on the type, so a reader has to look at "type" before fetching the
  // address.
  const char* role = p.type == SmsMessageType::Deliver  ? "originator"
                     : p.type == SmsMessageType::Submit ? "destination"
                                                        : "recipient";
  o.Raw(role, AddressJson(p.address));
  if (p.type == SmsMessageType::StatusReport) {
    o.Raw("timestamp", JsonObject().Str("raw", p.timestampRaw).Str("text", p.timestamp).Done());
    o.Raw("dischargeTime",
          JsonObject().Str("raw", p.dischargeTimeRaw).Str("text", p.dischargeTime).Done());
    if (p.status) {
      o.Raw("status", JsonObject()
                          .Int("value", p.status->value)
                          .Str("outcome", OutcomeName(p.status->outcome))
                          .Str("category", p.status->category)
                          .Str("meaning", p.status->meaning)
                          .Done());
    }
    o.Raw("parameterIndicator",
          p.parameterIndicator ? std::to_string(*p.parameterIndicator) : "null");
  }
  o.Int("pid", p.pid);
  JsonObject dcs;
  dcs.Int("value", p.dcs.value)
      .Str("group", p.dcs.group)
      .Str("alphabet", AlphabetName(p.dcs.alphabet))
      .Bool("reservedAlphabet", p.dcs.reservedAlphabet)
      .Bool("compressed", p.dcs.compressed)
      .Raw("messageClass", p.dcs.messageClass ? std::to_string(*p.dcs.messageClass) : "null")
      .Bool("autoDelete", p.dcs.autoDelete);
  // Both waiting keys are left out together when the coding group carries no indication.
  if (p.dcs.waitingActive) {
    dcs.Bool("waitingActive", *p.dcs.waitingActive).Str("waitingKind", p.dcs.waitingKind);
  }
  o.Raw("dcs", dcs.Done());
  if (p.type == SmsMessageType::Submit) {
    o.Raw("validityPeriod", p.validity ? JsonObject()
                                             .Str("format", p.validity->format)
                                             .Str("raw", p.validity->raw)
                                             .Str("text", p.validity->text)
                                             .Done()
                                       : "null");
  } else if (p.type == SmsMessageType::Deliver) {
    o.Raw("timestamp", JsonObject().Str("raw", p.timestampRaw).Str("text", p.timestamp).Done());
  }
  // Null marks a report without user data, which keeps it apart from a user data field of length
  // 0.
  o.Raw("userDataLength", p.hasUserData ? std::to_string(p.userDataLength) : "null");
  std::string elements = "[";
  for (const UdhElement& e : p.udh) {
    // The string starts as "[", so a size above 1 means an element has already been written and a
    // comma is due. With no elements the result is "[]".
    if (elements.size() > 1) elements += ',';
    elements += JsonObject()
                    .Int("id", e.id)
                    .Str("name", e.name)
                    .Str("data", e.dataHex)
                    .Str("detail", e.detail)
                    .Done();
  }
  elements += ']';
  o.Raw("udh", elements);
  if (p.concatenation) {
    const SmsConcatenation& c = *p.concatenation;
    o.Raw("concatenation", JsonObject()
                               .Int("reference", c.reference)
                               .Int("referenceBits", c.referenceBits)
                               .Int("total", c.total)
                               .Int("sequence", c.sequence)
                               .Done());
  } else {
    o.Raw("concatenation", "null");
  }
  o.Str("userDataHex", p.userDataHex);
  // Null means that there is no text to give, either because the data is only available as hex or
  // because there is none. An empty string is a text message with no characters.
  o.Raw("text", p.textIsHex || !p.hasUserData ? "null" : JsonString(p.text));
  return o.Done();
}

}  // namespace telmira
