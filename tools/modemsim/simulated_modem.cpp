// The simulated GSM modem's command interpreter (AT commands of 3GPP TS 27.007 and the PDU-mode
// SMS commands of TS 27.005).
#include "tools/modemsim/simulated_modem.h"

#include <algorithm>
#include <iterator>

#include "pdu/sms_builder.h"
#include "pdu/sms_decoder.h"
#include "platform/civil_time.h"
#include "platform/decimal.h"

namespace telmira::modemsim {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kEscape = 27;
// Characters past this limit are dropped without notice; the shortened line still runs when the CR
// arrives.
constexpr std::size_t kMaxLine = 4096;
// Counted in typed characters, spaces included. The largest PDU the length check can accept is 1 +
// 255 + 255 = 511 octets, 1022 hex digits, so it fits when typed without separators.
constexpr std::size_t kMaxPdu = 1024;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The argument must have passed IsHex; other characters give a meaningless number, not an error.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return Upper(c) - 'A' + 10;
}

// The frame of an information line. Answer looks for these CR LF pairs when it cuts an answer into
// pieces, so the framing must stay the same on both sides.
std::string Info(const std::string& line) { return "\r\n" + line + "\r\n"; }

// A number of at most 9 digits, the whole text; none otherwise.
std::optional<int> ParseNumber(std::string_view text) {
  // The upper bound keeps the value within int, and the lower bound of 0 leaves -1 free for
  // NumberList to use as a marker.
  auto value = platform::ParseDecimal(text, 0, 999999999);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Control characters made visible for the transcript.
std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else if (c == kCtrlZ) {
      out += "<^Z>";
    } else if (static_cast<unsigned char>(c) < 32) {
      // Two hex digits for the remaining control characters: ESC (27) becomes <1B>. Bytes from 128
      // up do not come here, because the test is made on the unsigned value.
      static const char kHex[] = "0123456789ABCDEF";
      out += "<";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
      out += ">";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The service centre that sends the simulated messages and reports.
constexpr const char* kNetworkSmsc = "+79262909090";

// A comma list of numbers ("2,0,0,2,0"); an empty item is none.
std::vector<std::optional<int>> NumberList(const std::string& text) {
  // Each comma yields one more item, so the result has at least one entry even for an empty text:
  // "2,,1" gives 2, none, 1 and "" gives a single none.
  std::vector<std::optional<int>> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    out.push_back(item.empty() ? std::nullopt : ParseNumber(item));
    // Keeps a wrong item apart from an omitted one: callers leave an omitted value as it was,
    // while -1 fails their range checks.
    if (item.empty() == false && !out.back()) out.back() = -1;  // not a number
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

SimulatedModem::SimulatedModem(ModemOptions options, std::function<std::int64_t()> clock)
    : options_(std::move(options)), clock_(std::move(clock)) {
  // Must come before the loop below, because IncomingPdus calls the clock to stamp each message.
  if (!clock_) clock_ = [] { return std::int64_t{1768183200}; };  // 2026-01-12 02:00:00 UTC
  if (options_.incomingAfter == 0) {
    // AT+CNMI is 0,0,0,0,0 at power-on: what the network brings now is stored, unannounced.
    for (const IncomingSms& sms : options_.incoming) {
      // The steps Arrive returns are dropped, as there is nobody to write to yet. Messages that
      // find no free place go to waiting_ and come in after a deletion.
      for (const std::string& pdu : IncomingPdus(sms)) Arrive(pdu);
    }
  }
}

std::string SimulatedModem::StampHex(std::int64_t unixSeconds) const {
  const platform::CivilTime t = platform::CivilTimeOf(unixSeconds);
  return SmsTimestampHex(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second);
}

// Builds the PDUs of one incoming message. When sms.parts is given it picks and orders them by
// number from 1, so parts can be left out, repeated or swapped: {2,1} delivers two parts in
// reverse. One number out of range yields no PDU at all for that message.
std::vector<std::string> SimulatedModem::IncomingPdus(const IncomingSms& sms) {
  DeliverRequest r;
  r.smsc = kNetworkSmsc;
  r.sender = sms.sender;
  r.text = sms.text;
  r.timestampHex = StampHex(clock_());
  r.ucs2 = sms.ucs2;
  r.reference = nextConcatenation_;
  r.sixteenBitReference = sms.wideReference;
  std::vector<std::string> all = BuildDeliver(r);
  // Only a message of several parts uses up a reference. The sequence runs from 1 to 255 and then
  // back to 1 (255 % 255 + 1), so it never moves on to 0.
  if (all.size() > 1) nextConcatenation_ = nextConcatenation_ % 255 + 1;
  if (sms.parts.empty()) return all;
  std::vector<std::string> chosen;
  for (int part : sms.parts) {
    if (part < 1 || part > static_cast<int>(all.size())) return {};
    chosen.push_back(all[static_cast<std::size_t>(part - 1)]);
  }
  return chosen;
}

// Builds the report at the time of submission, so the discharge time is foretold: now plus the
// report delay in whole seconds, 1500 ms counting as 1. PduEnd takes an empty result to mean that
// no report could be built.
std::string SimulatedModem::ReportPdu(int reference, const std::string& recipient,
                                      int status) const {
  StatusReportRequest r;
  r.smsc = kNetworkSmsc;
  r.messageReference = reference;
  r.recipient = recipient;
  const std::int64_t now = clock_();
  r.timestampHex = StampHex(now);
  r.dischargeTimeHex = StampHex(now + options_.reportDelayMs / 1000);
  r.status = status;
  return BuildStatusReport(r);
}

// Gives the lowest free place, so deleted places are filled again first. Places count from 1,
// which leaves 0 to mean that the storage is full.
int SimulatedModem::FreeIndex() const {
  for (int index = 1; index <= options_.storageSize; ++index) {
    if (storage_.count(index) == 0) return index;
  }
  return 0;
}

// Queues the code even when it could go out at once, so that it cannot overtake older ones still
// held.
void SimulatedModem::Indicate(const std::string& code, std::vector<Step>& steps, int atMs) {
  heldIndications_.push_back(code);
  ReleaseIndications(steps, atMs);
}

void SimulatedModem::ReleaseIndications(std::vector<Step>& steps, int atMs) {
  // TS 27.005 3.4.1: mode 0 keeps the indications in the modem; while a PDU is typed the line is
  // taken, and they wait for the answer.
  if (inPdu_ || cnmi_[0] == 0) return;
  // Everything held goes out at the same moment, in order of arrival.
  for (const std::string& code : heldIndications_) {
    transcript_.push_back("-> (unsolicited) " + Visible(code));
    steps.push_back({Step::Kind::Write, atMs, Info(code)});
  }
  heldIndications_.clear();
}

// Entry for a PDU the network brings outside an answer. The times in the returned steps count from
// this call.
std::vector<Step> SimulatedModem::Arrive(const std::string& pduHex) {
  std::vector<Step> steps;
  Take(pduHex, steps, 0);
  return steps;
}

// Decides what becomes of a PDU from the network: refused, dropped as an unrouted report, sent
// straight to the line, stored, or kept in waiting_ when there is no place. The AT+CNMI settings
// are read here, so a PDU that had to wait is routed by the settings in force when it is tried
// again.
void SimulatedModem::Take(const std::string& given, std::vector<Step>& steps, int atMs) {
  const std::string pduHex = UpperText(given);
  const PduDecodeResult d = DecodePdu(pduHex, true);
  if (!d.ok() || d.pdu.type == SmsMessageType::Submit) {
    transcript_.push_back("   (the network's PDU is refused: " +
                          (d.ok() ? std::string("an SMS-SUBMIT") : d.error) + ")");
    return;
  }
  // The length without the SMSC part: a PDU of 30 octets that starts with 07 gives 30 - 1 - 7 =
  // 22. The first two digits are read unchecked, so this has to stay below the decoding test.
  const int tpdu =
      static_cast<int>(pduHex.size() / 2) - 1 - (HexValue(pduHex[0]) * 16 + HexValue(pduHex[1]));
  const bool report = d.pdu.type == SmsMessageType::StatusReport;
  const int route = report ? cnmi_[3] : cnmi_[1];
  if (report && route == 0) {
    transcript_.push_back("   (a status report, not routed: AT+CNMI <ds> is 0)");
    return;
  }
  // <mt> 2 routes every SMS-DELIVER to the line, 3 only those of class 3; <ds> 1 the reports.
  const bool direct =
      report ? route == 1 : route == 2 || (route == 3 && d.pdu.dcs.messageClass == 3);
  if (direct) {
    // One flag for all direct deliveries: a single +CNMA settles it, however many messages came
    // before.
    if (csms_ == 1) ackPending_ = true;
    // A message routed this way is not put in storage_. While <mode> is 0 its text exists only in
    // heldIndications_, and an AT+CNMI that sets <bfr> to 1 with a non-zero mode discards it.
    Indicate((report ? "+CDS: " : "+CMT: ,") + std::to_string(tpdu) + "\r\n" + pduHex, steps, atMs);
    return;
  }
  const int index = FreeIndex();
  if (index == 0) {
    // The PDU is tried again by DeliverWaiting, once +CMGD has removed something.
    waiting_.push_back(pduHex);
    transcript_.push_back("   (storage full: the network keeps the message and tries again)");
    return;
  }
  // Status 0 is "received unread"; +CMGL and +CMGR turn it into 1 when they show the message.
  // Reports share the places and the numbering with ordinary messages.
  storage_[index] = {0, pduHex, tpdu};
  transcript_.push_back("   (" + std::string(report ? "status report" : "SMS") + " stored at " +
                        std::to_string(index) + ")");
  // A report gets this far only with <ds> 2, since 0 and 1 have returned above. An SMS with <mt> 0
  // is stored without any indication, and <mt> 3 announces those that are not class 3.
  if (report) {
    Indicate("+CDSI: \"SM\"," + std::to_string(index), steps, atMs);
  } else if (route == 1 || route == 3) {
    Indicate("+CMTI: \"SM\"," + std::to_string(index), steps, atMs);
  }
}

void SimulatedModem::DeliverWaiting(std::vector<Step>& steps, int atMs) {
  // Ends because each round takes one PDU off the queue, and Take puts one back only when no place
  // is free, which the condition has just excluded. PDUs sent straight to the line take up no
  // place, so many can leave in one call.
  while (!waiting_.empty() && FreeIndex() != 0) {
    const std::string pdu = waiting_.front();
    waiting_.pop_front();
    Take(pdu, steps, atMs);
  }
}

// Interprets bytes as they are typed. line_, pdu_ and inPdu_ outlive the call, so a command or PDU
// may arrive in any number of chunks; the echo is gathered per call and written before the answer
// it belongs to. Step times count from this call.
std::vector<Step> SimulatedModem::Feed(std::string_view bytes) {
  std::vector<Step> steps;
  std::string echoed;
  auto flushEcho = [&] {
    // A moved-from string has no specified content, so the clear below is what makes the buffer
    // empty for the next characters.
    if (!echoed.empty()) steps.push_back({Step::Kind::Write, 0, std::move(echoed)});
    echoed.clear();
  };
  for (char c : bytes) {
    // The command being typed is the next one: a silent modem does not even echo it.
    bool quiet = options_.silentFrom && commandCount_ + 1 >= *options_.silentFrom;
    if (inPdu_) {
      if (c == kCtrlZ) {
        flushEcho();
        PduEnd(steps);
      } else if (c == kEscape) {
        flushEcho();
        PduCancel(steps);
      } else {
        // Characters past the limit are lost but still echoed. Line ends are kept here too and
        // removed in PduEnd.
        if (pdu_.size() < kMaxPdu) pdu_.push_back(c);
        if (echo_ && !quiet) echoed.push_back(c);
      }
      continue;
    }
    // Echoes before the character is acted on, so ATE0 and its CR are still echoed; the setting
    // changes only once the line runs.
    if (echo_ && !quiet) echoed.push_back(c);
    // With this option CommandLine answers OK before Execute is reached, so AT+CMGS never opens
    // the prompt and the PDU text collects in line_. Without the option a Ctrl-Z outside a PDU is
    // an ordinary character of the line.
    if (c == kCtrlZ && options_.okToEverything) {
      // A device that knows no prompt takes what was typed as one more line.
      flushEcho();
      ++commandCount_;
      transcript_.push_back("<- " + Visible(line_) + "<^Z>");
      line_.clear();
      Answer(Silent() ? "" : "\r\nOK\r\n", steps);
      continue;
    }
    // Only the CR ends a command. The LF is skipped below, so CR LF does not run an extra, empty
    // line.
    if (c == '\r') {
      flushEcho();
      CommandLine(line_, steps);
      line_.clear();
    } else if (c == '\b') {
      if (!line_.empty()) line_.pop_back();
    } else if (c != '\n' && c != '\0' && line_.size() < kMaxLine) {
      // A NUL in a command line is ignored, as modems do (gsmlib sends one before the CR).
      line_.push_back(c);
    }
  }
  flushEcho();
  return steps;
}

// Hands over what has gathered since the last call and leaves the list empty, so each submission
// is returned once.
std::vector<Submission> SimulatedModem::TakeSubmissions() {
  std::vector<Submission> out;
  out.swap(submissions_);
  return out;
}

std::vector<std::string> SimulatedModem::TakeTranscript() {
  std::vector<std::string> out;
  out.swap(transcript_);
  return out;
}

// The error to give instead of running the command, if one is set. An error for this exact command
// number goes before the prefixes, and an empty text there means the general errorText.
// commandCount_ must already include the command. Prefixes are compared without regard to case
// against the line from its "AT" on, or against the word "PDU" for a PDU.
std::optional<std::string> SimulatedModem::InjectedError(const std::string& line) const {
  auto at = options_.errorAt.find(commandCount_);
  if (at != options_.errorAt.end()) return at->second.empty() ? options_.errorText : at->second;
  std::string upper = UpperText(line);
  for (const std::string& prefix : options_.errorOn) {
    if (upper.rfind(UpperText(prefix), 0) == 0) return options_.errorText;
  }
  return std::nullopt;
}

void SimulatedModem::CommandLine(const std::string& raw, std::vector<Step>& steps) {
  // Like a real modem, anything before the first "AT" is line noise; a line without one is ignored.
  std::string upper = UpperText(raw);
  // The position found in the upper-case copy holds for raw too, as the conversion keeps the
  // length. Ignored lines return before the count, so they do not shift the numbered options.
  std::size_t at = upper.find("AT");
  if (at == std::string::npos) return;
  std::string line = raw.substr(at);
  // Counted before anything else, since InjectedError and Answer look up their options by this
  // number.
  ++commandCount_;
  transcript_.push_back("<- " + Visible(line));
  if (Silent()) {
    transcript_.push_back("   (silent)");
    // Even a silent command goes through Answer: unsolicited codes, incoming messages and the
    // hang-up set for this command still have to happen.
    Answer("", steps);
    return;
  }
  if (std::optional<std::string> error = InjectedError(line)) {
    Answer(ErrorAnswer(*error), steps);
    return;
  }
  if (options_.okToEverything) {
    Answer("\r\nOK\r\n", steps);
    return;
  }
  // Without the "AT". A bare "AT" leaves an empty body, which Execute answers with OK.
  Answer(Execute(line.substr(2)), steps);
}

// Takes the typed PDU at Ctrl-Z and either refuses it or accepts it as a submission. The PDU
// counts as a command of its own: if AT+CMGS was number 4, its PDU is number 5 in the options that
// go by command number.
void SimulatedModem::PduEnd(std::vector<Step>& steps) {
  // Has to be cleared before Answer runs, or ReleaseIndications would go on holding what arrived
  // during the typing.
  inPdu_ = false;
  ++commandCount_;
  ++pduCount_;
  std::string hex;
  bool wellFormed = true;
  for (char c : pdu_) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    // A wrong character only marks the PDU as invalid and is kept, so that the transcript shows
    // what was typed.
    if (!IsHex(c)) wellFormed = false;
    hex.push_back(Upper(c));
  }
  pdu_.clear();
  transcript_.push_back("<- PDU " + Visible(hex) + "<^Z>");
  if (Silent()) {
    transcript_.push_back("   (silent)");
    Answer("", steps);
    return;
  }
  if (std::optional<std::string> error = InjectedError("PDU")) {
    Answer(ErrorAnswer(*error), steps);
    return;
  }
  // Keyed by the number of the PDU, not of the command. PDUs met with silence or an injected error
  // have been counted as well; those cancelled with ESC have not.
  auto fail = options_.failPdu.find(pduCount_);
  if (fail != options_.failPdu.end()) {
    Answer(ErrorAnswer(fail->second.empty() ? options_.errorText : fail->second), steps);
    return;
  }
  // TS 27.005 3.5.1: the length counts the TPDU octets, the SMSC part in front excluded. A PDU that
  // does not match it, or that is no well-formed SMS-SUBMIT, is refused with 304 (invalid PDU mode
  // parameter).
  bool valid = wellFormed && !hex.empty() && hex.size() % 2 == 0;
  // The two leading digits may be read only after this test. With AT+CMGS=22, a PDU starting with
  // 07 needs 30 octets (30 - 1 - 7), and one starting with 00 needs 23.
  if (valid) {
    int octets = static_cast<int>(hex.size() / 2);
    int smscOctets = HexValue(hex[0]) * 16 + HexValue(hex[1]);
    valid = octets - 1 - smscOctets == pduLength_;
  }
  bool reportRequested = false;
  std::string recipient;
  if (valid) {
    PduDecodeResult decoded = DecodePdu(hex, true);
    valid = decoded.ok() && decoded.pdu.type == SmsMessageType::Submit;
    if (!decoded.ok()) transcript_.push_back("   (" + decoded.error + ")");
    if (valid) {
      reportRequested = decoded.pdu.statusReport;  // TP-SRR
      recipient = decoded.pdu.address.number;
    }
  }
  if (!valid) {
    Answer(ErrorAnswer("+CMS ERROR: 304"), steps);
    return;
  }
  int reference = nextReference_;
  // The message reference is one octet, so 255 is followed by 0. Refused PDUs do not use up a
  // number.
  nextReference_ = (nextReference_ + 1) % 256;
  submissions_.push_back({reference, pduLength_, hex, smsc_});
  ++accepted_;
  Answer(Info("+CMGS: " + std::to_string(reference)) + (options_.cmgsWithoutOk ? "" : "\r\nOK\r\n"),
         steps, options_.networkDelayMs);
  if (reportRequested) {
    // Counts the reports asked for by accepted messages, and reportStatusAt goes by this count. It
    // rises even when the report then cannot be built.
    ++reportCount_;
    auto chosen = options_.reportStatusAt.find(reportCount_);
    const int status =
        chosen != options_.reportStatusAt.end() ? chosen->second : options_.reportStatus;
    const std::string report = ReportPdu(reference, recipient, status);
    if (report.empty()) {
      transcript_.push_back("   (no status report: the recipient " + recipient + " is no number)");
    } else {
      // The report is timed from the last step of the answer, so it cannot come before +CMGS. With
      // delays of 100 ms for the modem, 2000 for the network and 3000 for the report, and nothing
      // else set, it arrives at 5100.
      const int answered = steps.empty() ? 0 : steps.back().atMs;
      steps.push_back({Step::Kind::Arrive, answered + options_.reportDelayMs, report});
    }
  }
  if (options_.exitAfterSms && accepted_ >= *options_.exitAfterSms) {
    // The last step may be the report queued just above; the exit then falls no earlier than its
    // arrival.
    int last = steps.empty() ? 0 : steps.back().atMs;
    steps.push_back({Step::Kind::Exit, last, {}});
  }
}

void SimulatedModem::PduCancel(std::vector<Step>& steps) {
  // TS 27.005 3.5.1: ESC quits the message without sending it.
  inPdu_ = false;
  pdu_.clear();
  transcript_.push_back("<- <ESC> (message cancelled)");
  transcript_.push_back("-> <CR><LF>OK<CR><LF>");
  // Written directly, not through Answer: a cancelled message does not count as a command and
  // triggers none of the numbered options. Indications held during the typing stay held until the
  // next Answer or Indicate.
  steps.push_back({Step::Kind::Write, options_.delayMs, "\r\nOK\r\n"});
}

// Discards only input that was not finished. Settings, storage, counters and held indications stay
// for the next time the port is opened.
void SimulatedModem::LineClosed() {
  line_.clear();
  if (!inPdu_) return;
  inPdu_ = false;
  pdu_.clear();
  transcript_.push_back("<- (port closed: message cancelled)");
}

// Turns an answer into timed steps and then lets everything tied to the current command happen, in
// a fixed order: the answer, the set unsolicited code, incoming messages, waiting messages, held
// indications, hang-up. The variable at only moves forward, so later events never carry an earlier
// time than the answer. An empty answer writes nothing but still runs the rest.
void SimulatedModem::Answer(const std::string& answer, std::vector<Step>& steps, int extraDelayMs) {
  static const char* const kFlood[] = {"+CMTI: \"SM\",1", "RING", "+CREG: 1", "^RSSI:14",
                                       "+CDSI: \"SR\",2"};
  auto flood = [&](int at) {
    for (int i = 0; i < options_.urcFlood; ++i) {
      // The 5 is the number of entries in kFlood and must change with it.
      steps.push_back({Step::Kind::Write, at, Info(kFlood[i % 5])});
    }
  };
  if (!answer.empty()) flood(0);
  int at = options_.delayMs + extraDelayMs;
  if (auto late = options_.lateAt.find(commandCount_); late != options_.lateAt.end()) {
    at += late->second;
  }
  if (!answer.empty()) {
    transcript_.push_back("-> " + Visible(answer));
    // Finds the last line of the answer. In CR LF OK CR LF the end is 4 and the start 0; searching
    // from lineEnd - 1 keeps the closing CR LF from being found again. The prompt does not end in
    // CR LF, so it has no final line and is not cut here.
    std::size_t lineEnd =
        answer.size() >= 2 && answer.ends_with("\r\n") ? answer.size() - 2 : std::string::npos;
    std::size_t lineStart =
        lineEnd == std::string::npos ? lineEnd : answer.rfind("\r\n", lineEnd - 1);
    // At least two characters are needed to cut between. For OK the cut is 0 + 2 + (4 - 0 - 2) / 2
    // = 3. This option goes before splitMs when both are set.
    if (options_.splitFinalMs >= 0 && lineStart != std::string::npos && lineEnd > lineStart + 3) {
      // The final code cut in the middle ("...\r\nO", "K", "\r\n").
      std::size_t cut = lineStart + 2 + (lineEnd - lineStart - 2) / 2;
      steps.push_back({Step::Kind::Write, at, answer.substr(0, cut)});
      at += options_.splitFinalMs;
      steps.push_back({Step::Kind::Write, at, answer.substr(cut, lineEnd - cut)});
      at += options_.splitFinalMs;
      steps.push_back({Step::Kind::Write, at, answer.substr(lineEnd)});
    } else if (options_.splitMs < 0) {
      steps.push_back({Step::Kind::Write, at, answer});
    } else {
      // Each line on its own, and the last one cut in the middle as well.
      std::vector<std::string> pieces;
      std::size_t start = 0;
      while (start < answer.size()) {
        // Searching from start + 2 steps over the CR LF that opens the piece. An answer of one
        // +CSQ line and OK gives CR LF +CSQ: 20,99, then CR LF, then CR LF OK, then CR LF; the
        // last is halved below into CR and LF.
        std::size_t end = answer.find("\r\n", start + 2);
        end = end == std::string::npos ? answer.size() : end;
        pieces.push_back(answer.substr(start, end - start));
        start = end;
      }
      std::string last = pieces.back();
      if (last.size() > 1) {
        pieces.back() = last.substr(0, last.size() / 2);
        pieces.push_back(last.substr(last.size() / 2));
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        steps.push_back({Step::Kind::Write, at, pieces[i]});
        // No delay after the last piece, so at stays the time when the answer was complete.
        if (i + 1 < pieces.size()) at += options_.splitMs;
      }
    }
  }
  if (!answer.empty()) flood(at);
  if (options_.urcAfter.count(commandCount_) != 0) {
    at += options_.urcDelayMs;
    transcript_.push_back("-> (unsolicited) " + Visible(options_.urc));
    // Does not go through Indicate, so neither AT+CNMI nor an open prompt holds it back: set for
    // an AT+CMGS, it lands while the PDU is awaited.
    steps.push_back({Step::Kind::Write, at, Info(options_.urc)});
  }
  // The flag makes this happen once. It runs after the command has taken effect, so an AT+CNMI
  // with this number already decides how the messages are routed.
  if (options_.incomingAfter > 0 && commandCount_ >= options_.incomingAfter && !incomingDone_) {
    incomingDone_ = true;
    for (const IncomingSms& sms : options_.incoming) {
      for (const std::string& pdu : IncomingPdus(sms)) Take(pdu, steps, at);
    }
  }
  // +CMGD only sets the flag while it executes. Delivering here puts the announcements of the
  // messages that move up behind the OK of the deletion.
  if (roomMade_) {
    roomMade_ = false;
    DeliverWaiting(steps, at);
  }
  // Hands over what was held if this command ended the PDU or set a non-zero <mode>.
  ReleaseIndications(steps, at);
  if (options_.hangupAfter && commandCount_ >= *options_.hangupAfter) {
    transcript_.push_back("   (hang-up)");
    steps.push_back({Step::Kind::HangUp, at, {}});
  }
}

// Runs the commands of one line from left to right, gathering their information lines before a
// single OK. The first failure ends the line and replaces all of it with the error, but commands
// already run keep their effect: E0+XYZ answers ERROR with the echo off.
std::string SimulatedModem::Execute(const std::string& body) {
  std::string info;
  std::size_t i = 0;
  const std::string error = ErrorAnswer("ERROR");
  while (i < body.size()) {
    char c = Upper(body[i]);
    if (c == ' ' || c == ';') {
      ++i;
      continue;
    }
    if (c == '+') {
      std::size_t end = body.find(';', i);
      if (end == std::string::npos) end = body.size();
      std::string command = body.substr(i, end - i);
      i = end;
      std::string upper = UpperText(command);
      // Handled here and not in Extended because it ends the line: the prompt takes the place of
      // OK, and whatever stands after it or was gathered before it is dropped.
      if (upper.rfind("+CMGS=", 0) == 0) {
        if (cmgf_ != 0) return ErrorAnswer("+CMS ERROR: 303");  // text mode is not simulated
        std::optional<int> length = ParseNumber(command.substr(6));
        if (!length || *length < 1 || *length > 255) return error;
        // Set before Answer writes the prompt, so indications are held from that moment. From here
        // on Feed collects characters in pdu_ until Ctrl-Z or ESC.
        inPdu_ = true;
        pduLength_ = *length;
        pdu_.clear();
        return "\r\n> ";
      }
      bool failed = false;
      std::string lines = Extended(command, failed);
      // Empty text with failed set means a plain ERROR; otherwise the text is the complete error
      // line.
      if (failed) return lines.empty() ? error : lines;
      info += lines;
      continue;
    }
    // Basic commands: a letter (or & and a letter) and an optional number.
    bool ampersand = c == '&';
    if (ampersand) {
      ++i;
      if (i >= body.size()) return error;
      c = Upper(body[i]);
    }
    if (c < 'A' || c > 'Z') return error;
    ++i;
    std::size_t digitsStart = i;
    while (i < body.size() && IsDigit(body[i])) ++i;
    std::string digits = body.substr(digitsStart, i - digitsStart);
    // A missing number counts as 0, so ATE equals ATE0. Longer numbers are cut to nine digits, the
    // most ParseNumber takes, because the result is dereferenced without a test.
    int value = digits.empty() ? 0 : *ParseNumber(digits.substr(0, 9));
    if (ampersand) {
      // Like Z, this restores only the echo and PDU mode; the service centre, the AT+CNMI settings
      // and the stored messages stay.
      if (c == 'F') {
        echo_ = true;
        cmgf_ = 0;
      } else if (c != 'C' && c != 'D' && c != 'K' && c != 'W' && c != 'V') {
        return error;
      }
      continue;
    }
    switch (c) {
      case 'E':
        if (value > 1) return error;
        // With ignoreEcho, ATE0 is answered with OK while the echo stays on.
        echo_ = value == 1 || options_.ignoreEcho;
        break;
      case 'Z':
        echo_ = true;
        cmgf_ = 0;
        break;
      case 'I':
        info += value == 0 ? Info("MODEMSIM GSM modem") : Info("Revision: 1.0");
        break;
      case 'V':
      case 'Q':
      case 'X':
      case 'L':
      case 'M':
      case 'H':
        break;
      case 'S': {
        // S<n>=<v> or S<n>?
        if (i < body.size() && body[i] == '?') {
          ++i;
          // Fixed answers, 013 for CR and 010 for LF. An assignment is skipped over below without
          // being kept, so it does not change them.
          info += Info(value == 3 ? "013" : value == 4 ? "010" : "000");
        } else if (i < body.size() && body[i] == '=') {
          ++i;
          while (i < body.size() && IsDigit(body[i])) ++i;
        }
        break;
      }
      default:
        return error;
    }
  }
  return info + "\r\nOK\r\n";
}

// Runs one command starting with "+" and returns its information lines without the OK. For
// "+cmgf=1" the name is +CMGF, the rest "=1" and the value "1"; the value keeps its case. On
// failure it sets failed, and the returned text is empty or a full error line.
std::string SimulatedModem::Extended(const std::string& command, bool& failed) {
  std::string upper = UpperText(command);
  std::size_t nameEnd = upper.find_first_of("=?");
  std::string name = upper.substr(0, nameEnd);
  std::string rest = nameEnd == std::string::npos ? "" : command.substr(nameEnd);
  bool query = rest == "?";
  bool test = rest == "=?";
  bool set = !query && !test && !rest.empty() && rest[0] == '=';
  std::string value = set ? rest.substr(1) : "";
  auto fail = [&failed] {
    failed = true;
    return std::string();
  };

  if (name == "+CMGF") {
    if (test) return Info("+CMGF: (0,1)");
    if (query) return Info("+CMGF: " + std::to_string(cmgf_));
    if (set && (value == "0" || value == "1")) {
      cmgf_ = value[0] - '0';
      return {};
    }
    return fail();
  }
  if (name == "+CSCA") {
    if (test) return {};
    if (query) return Info("+CSCA: \"" + smsc_ + "\"," + std::to_string(smscType_));
    if (!set) return fail();
    std::string number = value;
    std::string type;
    if (!number.empty() && number[0] == '"') {
      std::size_t close = number.find('"', 1);
      if (close == std::string::npos) return fail();
      // Here type keeps its leading comma, as in the unquoted form: "+100",145 gives the number
      // +100 and the type ,145. Anything else after the closing quote is refused below.
      type = number.substr(close + 1);
      number = number.substr(1, close - 1);
    } else {
      std::size_t comma = number.find(',');
      if (comma != std::string::npos) {
        type = number.substr(comma);
        number = number.substr(0, comma);
      }
    }
    for (char c : number) {
      if (!IsDigit(c) && c != '+') return fail();
    }
    // Without a given type, a number with a plus is international (145) and any other is unknown
    // (129). Nothing is stored until all checks have passed, so a refused command leaves the old
    // centre in force.
    int numberType = number.find('+') != std::string::npos ? 145 : 129;
    if (!type.empty()) {
      std::optional<int> given = type[0] == ',' ? ParseNumber(type.substr(1)) : std::nullopt;
      if (!given || *given > 255) return fail();
      numberType = *given;
    }
    smsc_ = number;
    smscType_ = numberType;
    return {};
  }
  struct Fixed {
    const char* name;
    const char* answer;
  };
  static const Fixed kIdentity[] = {
      {"+CGMI", "SIMULATED"},
      {"+GMI", "SIMULATED"},
      {"+CGMM", "MODEMSIM-1"},
      {"+GMM", "MODEMSIM-1"},
      {"+CGMR", "1.0"},
      {"+GMR", "1.0"},
      {"+CGSN", "000000000000000"},
      {"+GSN", "000000000000000"},
      {"+CIMI", "001010000000001"},
  };
  for (const Fixed& row : kIdentity) {
    if (name == row.name && rest.empty()) return Info(row.answer);
    if (name == row.name && test) return {};
  }
  if (name == "+CSQ") {
    if (test) return Info("+CSQ: (0-31,99),(0-7,99)");
    if (rest.empty()) return Info("+CSQ: 20,99");
    return fail();
  }
  if (name == "+CPIN" && query) return Info("+CPIN: READY");
  static const char* const kMessageCommands[] = {"+CNMI", "+CPMS", "+CMGL", "+CMGR",
                                                 "+CMGD", "+CNMA", "+CSMS"};
  // A command without "=" or "?" counts as a set with an empty value, which is how a bare AT+CMGL
  // or AT+CNMA gets its default meaning.
  for (const char* message : kMessageCommands) {
    if (name == message)
      return MessageCommand(name, value, query, test, set || rest.empty(), failed);
  }
  // What other SMS programs ask before they send (TS 27.005 3.2).
  struct Asked {
    const char* name;
    const char* query;
    const char* test;
  };
  static const Asked kAsked[] = {
      {"+CSCS", "+CSCS: \"GSM\"", "+CSCS: (\"GSM\",\"IRA\",\"UCS2\")"},
      {"+CSMP", "+CSMP: 17,167,0,0", ""},
      {"+CMEE", "+CMEE: 0", "+CMEE: (0-2)"},
      {"+CREG", "+CREG: 0,1", "+CREG: (0-2)"},
      {"+CGREG", "+CGREG: 0,1", "+CGREG: (0-2)"},
      {"+CFUN", "+CFUN: 1", "+CFUN: (0,1,4),(0,1)"},
  };
  for (const Asked& row : kAsked) {
    if (name != row.name) continue;
    if (query) return Info(row.query);
    // An empty test text falls through to kAccepted, so AT+CSMP=? is answered with OK alone.
    // Setting commands fall through as well, and a later query still shows the fixed text.
    if (test && row.test[0] != '\0') return Info(row.test);
  }
  if (name == "+COPS" && query) return Info("+COPS: 0,0,\"SIMNET\"");
  // Settings the simulation takes without acting on them.
  static const char* const kAccepted[] = {"+CMEE", "+CSCS", "+CREG", "+CSMP", "+CGREG",
                                          "+CLIP", "+CRC",  "+CFUN", "+CHUP"};
  for (const char* accepted : kAccepted) {
    if (name == accepted && (set || test)) return {};
  }
  return fail();
}

// The SMS storage and indication commands of TS 27.005 (3.1, 3.2.2, 3.4.1, 3.4.4, 3.5.4), in PDU
// mode.
std::string SimulatedModem::MessageCommand(const std::string& name, const std::string& value,
                                           bool query, bool test, bool set, bool& failed) {
  // Sets failed and returns the whole error line, which Execute then sends in place of the
  // information gathered so far.
  auto cms = [&failed](int code) {
    failed = true;
    return Info("+CMS ERROR: " + std::to_string(code));
  };
  const std::string size = std::to_string(options_.storageSize);
  const std::string used = std::to_string(storage_.size());
  if (name == "+CSMS") {
    if (test) return Info("+CSMS: (0,1)");
    if (query) return Info("+CSMS: " + std::to_string(csms_) + ",1,1,1");
    if (value != "0" && value != "1") return cms(303);
    csms_ = value[0] - '0';
    return Info("+CSMS: 1,1,1");
  }
  if (name == "+CNMI") {
    if (test) return Info("+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)");
    std::string current;
    for (int v : cnmi_) current += (current.empty() ? "" : ",") + std::to_string(v);
    if (query) return Info("+CNMI: " + current);
    static constexpr int kHighest[5] = {2, 3, 3, 2, 1};
    const std::vector<std::optional<int>> given = NumberList(value);
    // An empty value needs its own test, because NumberList turns it into one omitted item that
    // would pass and change nothing.
    if (given.size() > 5 || value.empty()) return cms(303);
    // Works on a copy so that a value out of range leaves all five settings as they were. Omitted
    // ones keep their value: from 0,0,0,0,0, AT+CNMI=2,1 gives 2,1,0,0,0, and then AT+CNMI=,,,1
    // gives 2,1,0,1,0.
    int next[5];
    std::copy(std::begin(cnmi_), std::end(cnmi_), next);
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (!given[i]) continue;
      if (*given[i] < 0 || *given[i] > kHighest[i]) return cms(303);
      next[i] = *given[i];
    }
    std::copy(std::begin(next), std::end(next), cnmi_);
    // <bfr> 1 clears what the modem kept; 0 hands it over now that <mode> is not 0.
    if (cnmi_[4] == 1 && cnmi_[0] != 0) heldIndications_.clear();
    return {};
  }
  if (name == "+CPMS") {
    if (test) return Info("+CPMS: (\"SM\",\"MT\"),(\"SM\",\"MT\"),(\"SM\",\"MT\")");
    if (query) {
      const std::string one = "\"SM\"," + used + "," + size;
      return Info("+CPMS: " + one + "," + one + "," + one);
    }
    // The simulated modem has one storage, the SIM's; "MT" (all storages) is the same here.
    std::size_t start = 0;
    int count = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      std::string memory =
          UpperText(value.substr(start, comma == std::string::npos ? comma : comma - start));
      // An empty value fails here too, as its single item names no storage. The names are only
      // checked, not kept.
      if (memory != "\"SM\"" && memory != "\"MT\"") return cms(302);
      ++count;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (count > 3) return cms(302);
    const std::string pair = used + "," + size;
    return Info("+CPMS: " + pair + "," + pair + "," + pair);
  }
  if (name == "+CNMA") {
    if (test || query) return {};
    if (!ackPending_) return cms(340);  // no +CNMA acknowledgement expected
    ackPending_ = false;
    return {};
  }
  // The commands above work in either mode; those from here on need PDU mode.
  if (cmgf_ != 0) return cms(303);  // text mode is not simulated
  if (name == "+CMGL") {
    if (test) return Info("+CMGL: (0-4)");
    if (query) return cms(302);
    // Without a value: the received unread ones (TS 27.005 3.4.2 default).
    std::optional<int> stat = value.empty() ? std::optional<int>(0) : ParseNumber(value);
    if (!stat || *stat > 4) return cms(302);
    std::string lines;
    for (auto& [index, message] : storage_) {
      if (*stat != 4 && message.status != *stat) continue;
      lines += Info("+CMGL: " + std::to_string(index) + "," + std::to_string(message.status) +
                    ",," + std::to_string(message.tpduLength) + "\r\n" + message.pduHex);
      // Done after the line was built, so the first listing still shows 0. A message at status 0
      // is thus listed by AT+CMGL=0 once, and after that by AT+CMGL=1.
      if (message.status == 0) message.status = 1;
    }
    return lines;
  }
  if (name == "+CMGR") {
    if (test) return {};
    // A query leaves the index empty and is refused with 321, like an index out of range.
    std::optional<int> index = set ? ParseNumber(value) : std::nullopt;
    if (!index || *index < 1 || *index > options_.storageSize) return cms(321);
    auto found = storage_.find(*index);
    if (found == storage_.end()) return {};  // an empty place: OK and nothing
    StoredMessage& message = found->second;
    std::string line = Info("+CMGR: " + std::to_string(message.status) + ",," +
                            std::to_string(message.tpduLength) + "\r\n" + message.pduHex);
    if (message.status == 0) message.status = 1;
    return line;
  }
  // +CMGD=<index>[,<delflag>]
  if (test) return Info("+CMGD: (1-" + size + "),(0-4)");
  const std::vector<std::optional<int>> given = NumberList(value);
  if (!set || given.empty() || given.size() > 2) return cms(302);
  // An omitted flag means 0, deletion by index. With flags 1 to 4 the index is not looked at.
  const int flag = given.size() == 2 && given[1] ? *given[1] : 0;
  if (flag < 0 || flag > 4) return cms(302);
  if (flag == 0) {
    if (!given[0] || *given[0] < 1 || *given[0] > options_.storageSize) return cms(321);
    // Deleting an empty place is also answered with OK, but only a real removal lets the waiting
    // messages in.
    if (storage_.erase(*given[0]) != 0) roomMade_ = true;
    return {};
  }
  // 1: the read ones; 2: and the sent; 3: and the unsent; 4: all.
  for (auto it = storage_.begin(); it != storage_.end();) {
    const int st = it->second.status;
    // Status 0 is unread, 1 read, 2 unsent and 3 sent. Flag 2 therefore removes 1 and 3 and keeps
    // 0 and 2; unread messages go only with flag 4.
    const bool remove = flag == 4 || st == 1 || (flag >= 2 && st == 3) || (flag == 3 && st == 2);
    if (remove) {
      it = storage_.erase(it);
      roomMade_ = true;
    } else {
      ++it;
    }
  }
  return {};
}

}  // namespace telmira::modemsim
