// The pdutool commands.
#include "tools/pdutool/pdutool.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/MessagePreparation.h"
#include "pdu/Text2pdu.h"
#include "pdu/concatenation.h"
#include "pdu/sms_decoder.h"
#include "pdu/sms_report.h"
#include "pdu/submit_coding.h"
#include "text/charset.h"
#include "tools/pdutool/terminal_text.h"

namespace telmira::pdutool {

namespace {

// Turns command-line words into calls to the SMS codec and the general decoder, and writes the
// results as text or JSON. RunPdutool picks a command from the first word and hands the whole
// argument list to Encode, Decode or Deliver, which read their own arguments from index 1. Results
// go to `out`, complaints to `err`, and the return value is the exit status. Usage and Refused
// write the complaint and yield the matching status, so a command can stop with a single return.
// Nothing is kept between calls.
constexpr const char kUsage[] =
    "Usage:\n"
    "  pdutool encode [options] NUMBER TEXT...   build the SMS-SUBMIT PDUs of a message\n"
    "  pdutool decode [--json] [--no-smsc] PDU...\n"
    "                                            show every field of an SMS-SUBMIT, SMS-DELIVER\n"
    "                                            or SMS-STATUS-REPORT; the parts of a long\n"
    "                                            SMS-DELIVER given together are joined too\n"
    "  pdutool deliver PDU                       the SMS centre, originator, time stamp and text\n"
    "                                            read at the fixed positions of a received SMS\n"
    "\n"
    "encode prints one line per SMS: the TPDU length (for AT+CMGS=), a blank, the PDU in hex.\n"
    "The words of TEXT are joined with blanks. Options of encode:\n"
    "  --smsc NUMBER   put this SMS centre into the PDU (type 145 with a \"+\", else 129)\n"
    "  --flash         show the message at once, not stored (class 0)\n"
    "  --ucs2          send the text as UCS2 (needed for Cyrillic letters)\n"
    "  --8bit          send the text's Windows-1251 bytes as 8-bit data\n"
    "  --hex           TEXT is the user data in hex, copied as it is (coding 0xF5)\n"
    "  --udh HEX       user data header elements in hex, without their length octet\n"
    "  --udh-in-data   the user data begins with its own header; only set TP-UDHI\n"
    "The destination's type is 145 when NUMBER holds a \"+\", else 129.\n"
    "\n"
    "Exit status: 0 done, 1 input refused, 2 usage error.\n";

// With an empty problem only the usage text is written, as when no command was given at all.
int Usage(std::ostream& err, const std::string& problem) {
  if (!problem.empty()) err << "pdutool: " << problem << "\n\n";
  err << kUsage;
  return kExitUsage;
}

int Refused(std::ostream& err, const std::string& problem) {
  err << "pdutool: " << problem << "\n";
  return kExitRefused;
}

// Only blanks and tabs at the two ends go; those inside stay, and a text of nothing else becomes
// empty.
std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Hex text as the codec expects it: upper case, even length. Empty optional when not hex.
std::optional<std::string> NormalisedHex(std::string_view text, std::string& problem,
                                         const char* what) {
  std::string out;
  for (char c : text) {
    // Folding comes before the check, so "0a" passes and is returned as "0A".
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      problem =
          std::string(what) + " holds \"" + std::string(1, c) + "\", which is not a hex digit";
      return std::nullopt;
    }
    out.push_back(c);
  }
  // Two digits make one octet, so "0A1" is refused. Empty text passes as an empty string; a caller
  // that needs at least one octet has to check for itself, as Encode does for --udh.
  if (out.size() % 2 != 0) {
    problem = std::string(what) + " has an odd number of hex digits";
    return std::nullopt;
  }
  return out;
}

// The codec takes the digits as they are; a number here is digits with an optional leading "+".
bool ValidNumber(const std::string& number) {
  // A "+" counts only at index 0: "+123" passes, "1+23" does not. An empty string passes too,
  // which Encode relies on when --smsc was not given.
  for (std::size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (!(c >= '0' && c <= '9') && !(c == '+' && i == 0)) return false;
  }
  return true;
}

int Encode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           CodecEnvironment& environment) {
  std::string smsc;
  bool flash = false, ucs2 = false, binary = false, hex = false, udhInData = false;
  std::optional<std::string> udh;
  // Index 0 holds the command word. After the loop `i` stands at NUMBER, or at the end when the
  // words ran out.
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    // The first word without two leading dashes ends the options, so an option written after
    // NUMBER becomes part of TEXT.
    if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
    if (a == "--smsc" || a == "--udh") {
      // `udh` is filled even by an empty value, so --udh "" is seen as given and refused further
      // down instead of being ignored. `a` refers to the option word itself, so moving `i` on to
      // the value does not change it.
      if (i + 1 == args.size()) return Usage(err, a + " needs a value");
      (a == "--smsc" ? smsc : udh.emplace()) = args[++i];
    } else if (a == "--flash") {
      flash = true;
    } else if (a == "--ucs2") {
      ucs2 = true;
    } else if (a == "--8bit") {
      binary = true;
    } else if (a == "--hex") {
      hex = true;
    } else if (a == "--udh-in-data") {
      udhInData = true;
    } else {
      return Usage(err, "unknown option " + a);
    }
  }
  // `i` never passes args.size(), even when "--" is the last word, so this unsigned subtraction
  // cannot wrap.
  if (args.size() - i < 2) return Usage(err, "encode needs a NUMBER and a TEXT");
  const std::string number = Trim(args[i]);
  std::string text;
  for (std::size_t w = i + 1; w < args.size(); ++w) {
    // Hex words are joined without a blank, so "05 00" given as two words becomes "0500";
    // NormalisedHex would refuse a blank inside.
    if (w > i + 1 && !hex) text += ' ';
    text += args[w];
  }
  smsc = Trim(smsc);
  if (!ValidNumber(number)) return Refused(err, "the number \"" + number + "\" is not digits");
  if (!ValidNumber(smsc)) return Refused(err, "the SMS centre \"" + smsc + "\" is not digits");

  std::string problem;
  std::string header;
  if (udh) {
    const auto normalised = NormalisedHex(Trim(*udh), problem, "the --udh header");
    if (!normalised) return Refused(err, problem);
    // An empty header would still set TP-UDHI, and the phone would read the first octet of the
    // text as the header's length.
    if (normalised->empty()) return Refused(err, "the --udh header is empty");
    header = *normalised;
  }

  // The coding the program's submission chooses for the same flags.
  const SubmitFlags flags{ucs2, binary, flash, udh.has_value(), /*hexData=*/hex};
  // Used here only to tell 7-bit coding from the others. The request gets its coding from the same
  // flags further down, so both calls must keep seeing the same set.
  const SubmitCoding coding = ChooseSubmitCoding(flags);

  std::string data;
  int dataLen;
  if (hex) {
    const auto normalised = NormalisedHex(Trim(text), problem, "the hex user data");
    if (!normalised) return Refused(err, problem);
    data = *normalised;
    // The length counts octets, not digits: "0A0B" is four characters of data but gives 2.
    dataLen = static_cast<int>(data.size() / 2);
  } else {
    Cp1251Text converted = TerminalTextToCp1251(text);
    // In 7-bit coding such a character (given as the undefined byte 0x98) is refused by the
    // codec as 8-bit data; other codings would send a wrong character.
    const bool sevenBit = (coding.dcs & kDcsCodingMask) == 0;
    // This applies to --ucs2 as well: its octets are made from the Windows-1251 bytes, so a
    // character outside that code page is refused although UCS2 itself could hold it.
    if (!converted.unconvertible.empty() && !sevenBit) {
      return Refused(
          err, "the text holds " + converted.unconvertible + ", which Windows-1251 cannot write");
    }
    // UCS2 octets exactly as the front end's message preparation makes them, so that --ucs2
    // builds the PDUs the program would send.
    data = ucs2 ? TextToUcs2(converted.bytes) : std::move(converted.bytes);
    // Taken after the conversion, so for UCS2 it counts octets: "AB" gives 4. It must also be read
    // before `data` is moved into the request.
    dataLen = static_cast<int>(data.size());
  }

  try {
    TText2pdu codec(environment);
    SubmitRequest request{.sca = smsc,
                          .da = number,
                          .udh = header,
                          .data = std::move(data),
                          .dataLen = dataLen,
                          .udhInData = udhInData};
    // The initialiser above sets no coding, so this has to run before texttosms.
    ChooseRequestCoding(request, flags);
    // The whole list is built before the first line is written, so a text the codec refuses leaves
    // no partial set of PDUs on `out`.
    const PduList list = codec.texttosms(request);
    for (const PduEntry& entry : list) out << entry.tpduLength << ' ' << entry.pdu << '\n';
  } catch (const CodecError& e) {
    return Refused(err, e.what());
  }
  return kExitOk;
}

// Parts 1 and 3 of a three-part message read "parts 1,3 of 3, incomplete". The text ends with its
// own line break, unlike JoinedJson, where the caller adds it.
std::string JoinedText(const AssembledMessage& m) {
  std::string parts;
  for (int part : m.parts) {
    if (!parts.empty()) parts += ',';
    parts += std::to_string(part);
  }
  return "Joined message: from " + m.sender + ", reference " + std::to_string(m.reference) + " (" +
         std::to_string(m.referenceBits) + "-bit), parts " + parts + " of " +
         std::to_string(m.total) + (m.complete ? ", complete" : ", incomplete") + "\n" +
         "Text: " + PrintableText(m.text) + "\n";
}

std::string JoinedJson(const AssembledMessage& m) {
  std::string parts = "[";
  for (int part : m.parts) {
    // The string already holds "[", so a size above 1 means a number has been written and a comma
    // is due.
    if (parts.size() > 1) parts += ',';
    parts += std::to_string(part);
  }
  parts += "]";
  return "{\"type\":\"joined message\",\"sender\":" + JsonString(m.sender) +
         ",\"reference\":" + std::to_string(m.reference) +
         ",\"referenceBits\":" + std::to_string(m.referenceBits) +
         ",\"total\":" + std::to_string(m.total) + ",\"parts\":" + parts +
         ",\"complete\":" + (m.complete ? "true" : "false") +
         ",\"timestamp\":" + JsonString(m.timestamp) + ",\"text\":" + JsonString(m.text) + "}";
}

int Decode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false, hasSmsc = true;
  std::vector<std::string> pdus;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--no-smsc") {
      // The setting holds for all PDUs of the call, wherever the option stands among them.
      hasSmsc = false;
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage(err, "unknown option " + args[i]);
    } else {
      pdus.push_back(args[i]);
    }
  }
  if (pdus.empty()) return Usage(err, "decode needs a PDU");
  std::vector<SmsPdu> decoded;
  // Every PDU is decoded before anything is printed, so one malformed PDU leaves `out` empty and
  // only the complaint appears.
  for (std::size_t i = 0; i < pdus.size(); ++i) {
    const PduDecodeResult result = DecodePdu(pdus[i], hasSmsc);
    if (!result.ok()) {
      std::string which = "cannot decode the PDU";
      // The position is named only when there are several PDUs, counted from 1 like the "PDU n:"
      // headings.
      if (pdus.size() > 1) {
        which += ' ';
        which += std::to_string(i + 1);
      }
      which += ": ";
      which += result.error;
      return Refused(err, which);
    }
    decoded.push_back(result.pdu);
  }
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // JSON gives one object per line without headings, so a reader can take the output line by
    // line.
    if (json) {
      out << FormatPduJson(decoded[i]) << '\n';
    } else {
      if (decoded.size() > 1) out << (i > 0 ? "\n" : "") << "PDU " << i + 1 << ":\n";
      out << FormatPduText(decoded[i]);
    }
  }
  // A single PDU is never joined: one part of a long message given alone shows just its own
  // fields.
  if (decoded.size() < 2) return kExitOk;
  // Several PDUs: the SMS-DELIVER parts among them joined, in the order they were given; a
  // message whose parts are not all there is shown as incomplete.
  ConcatenationAssembler joiner(0);
  std::vector<AssembledMessage> joined;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    // Submissions, status reports and messages that carry no concatenation data are left out here;
    // they have already been printed above.
    if (decoded[i].type != SmsMessageType::Deliver || !decoded[i].concatenation) continue;
    for (AssembledMessage& m : joiner.Add(PartOf(decoded[i], static_cast<std::int64_t>(i)), 0)) {
      joined.push_back(std::move(m));
    }
  }
  // Collects what Add has not handed back, so these messages come after the ones Add returned.
  for (AssembledMessage& m : joiner.Flush()) joined.push_back(std::move(m));
  for (const AssembledMessage& m : joined) {
    // Messages the joiner marks as duplicates are dropped in both output forms.
    if (m.duplicate) continue;
    if (json) {
      out << JoinedJson(m) << '\n';
    } else {
      out << '\n' << JoinedText(m);
    }
  }
  return kExitOk;
}

// The number and time-stamp texts of smstotext are the PDU's characters copied, not UTF-8, so any
// byte past ASCII is shown as \xNN too.
std::string Printable(std::string_view text) { return PrintableText(text, true); }

int Deliver(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            CodecEnvironment& environment) {
  // The command word and exactly one PDU; there are no options here.
  if (args.size() != 2) return Usage(err, "deliver needs one PDU");
  const DecodedSms sms = TText2pdu(environment).smstotext(args[1]);
  out << "SMSC: " << Printable(sms.smscNumber) << '\n'
      << "Originator: " << Printable(sms.originator) << '\n'
      << "Time stamp: " << Printable(sms.timestamp) << '\n'
      << "Text: " << PrintableText(Cp1251ToUtf8(sms.text)) << '\n';
  // Failure is recognised by a result equal to a default one, so a single field that was filled in
  // counts as success. The four lines are already on `out` by then, and the status alone tells a
  // script that they hold nothing.
  if (sms == DecodedSms{}) {
    return Refused(err,
                   "nothing decoded: deliver reads only an SMS-DELIVER that starts with 0791 and "
                   "reaches its time stamp (try decode)");
  }
  return kExitOk;
}

}  // namespace

int RunPdutool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               CodecEnvironment& environment) {
  if (args.empty()) return Usage(err, "");
  const std::string& command = args[0];
  // Help that was asked for goes to `out` with status 0, while the same text after a usage error
  // goes to `err` with status 2.
  if (command == "-h" || command == "--help" || command == "help") {
    out << kUsage;
    return kExitOk;
  }
  if (command == "encode") return Encode(args, out, err, environment);
  if (command == "decode") return Decode(args, out, err);
  if (command == "deliver") return Deliver(args, out, err, environment);
  return Usage(err, "unknown command " + command);
}

}  // namespace telmira::pdutool
