// The simulated GSM modem's command interpreter (AT commands of 3GPP TS 27.007 and the PDU-mode
// SMS commands of TS 27.005).
#include "tools/modemsim/simulated_modem.h"

#include "pdu/sms_decoder.h"

namespace telmira::modemsim {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kEscape = 27;
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxPdu = 1024;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return Upper(c) - 'A' + 10;
}

std::string Info(const std::string& line) { return "\r\n" + line + "\r\n"; }

// A number of at most 9 digits, the whole text; none otherwise.
std::optional<int> ParseNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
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

}  // namespace

std::vector<Step> SimulatedModem::Feed(std::string_view bytes) {
  std::vector<Step> steps;
  std::string echoed;
  auto flushEcho = [&] {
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
        if (pdu_.size() < kMaxPdu) pdu_.push_back(c);
        if (echo_ && !quiet) echoed.push_back(c);
      }
      continue;
    }
    if (echo_ && !quiet) echoed.push_back(c);
    if (c == kCtrlZ && options_.okToEverything) {
      // A device that knows no prompt takes what was typed as one more line.
      flushEcho();
      ++commandCount_;
      transcript_.push_back("<- " + Visible(line_) + "<^Z>");
      line_.clear();
      Answer(Silent() ? "" : "\r\nOK\r\n", steps);
      continue;
    }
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
  std::size_t at = upper.find("AT");
  if (at == std::string::npos) return;
  std::string line = raw.substr(at);
  ++commandCount_;
  transcript_.push_back("<- " + Visible(line));
  if (Silent()) {
    transcript_.push_back("   (silent)");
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
  Answer(Execute(line.substr(2)), steps);
}

void SimulatedModem::PduEnd(std::vector<Step>& steps) {
  inPdu_ = false;
  ++commandCount_;
  ++pduCount_;
  std::string hex;
  bool wellFormed = true;
  for (char c : pdu_) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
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
  auto fail = options_.failPdu.find(pduCount_);
  if (fail != options_.failPdu.end()) {
    Answer(ErrorAnswer(fail->second.empty() ? options_.errorText : fail->second), steps);
    return;
  }
  // TS 27.005 3.5.1: the length counts the TPDU octets, the SMSC part in front excluded. A PDU that
  // does not match it, or that is no well-formed SMS-SUBMIT, is refused with 304 (invalid PDU mode
  // parameter).
  bool valid = wellFormed && !hex.empty() && hex.size() % 2 == 0;
  if (valid) {
    int octets = static_cast<int>(hex.size() / 2);
    int smscOctets = HexValue(hex[0]) * 16 + HexValue(hex[1]);
    valid = octets - 1 - smscOctets == pduLength_;
  }
  if (valid) {
    PduDecodeResult decoded = DecodePdu(hex, true);
    valid = decoded.ok() && decoded.pdu.type == SmsMessageType::Submit;
    if (!decoded.ok()) transcript_.push_back("   (" + decoded.error + ")");
  }
  if (!valid) {
    Answer(ErrorAnswer("+CMS ERROR: 304"), steps);
    return;
  }
  int reference = nextReference_;
  nextReference_ = (nextReference_ + 1) % 256;
  submissions_.push_back({reference, pduLength_, hex, smsc_});
  ++accepted_;
  Answer(Info("+CMGS: " + std::to_string(reference)) + (options_.cmgsWithoutOk ? "" : "\r\nOK\r\n"),
         steps, options_.networkDelayMs);
  if (options_.exitAfterSms && accepted_ >= *options_.exitAfterSms) {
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
  steps.push_back({Step::Kind::Write, options_.delayMs, "\r\nOK\r\n"});
}

void SimulatedModem::LineClosed() {
  line_.clear();
  if (!inPdu_) return;
  inPdu_ = false;
  pdu_.clear();
  transcript_.push_back("<- (port closed: message cancelled)");
}

void SimulatedModem::Answer(const std::string& answer, std::vector<Step>& steps, int extraDelayMs) {
  static const char* const kFlood[] = {"+CMTI: \"SM\",1", "RING", "+CREG: 1", "^RSSI:14",
                                       "+CDSI: \"SR\",2"};
  auto flood = [&](int at) {
    for (int i = 0; i < options_.urcFlood; ++i) {
      steps.push_back({Step::Kind::Write, at, Info(kFlood[i % 5])});
    }
  };
  if (!answer.empty()) flood(0);
  int at = options_.delayMs + extraDelayMs;
  if (!answer.empty()) {
    transcript_.push_back("-> " + Visible(answer));
    std::size_t lineEnd =
        answer.size() >= 2 && answer.ends_with("\r\n") ? answer.size() - 2 : std::string::npos;
    std::size_t lineStart =
        lineEnd == std::string::npos ? lineEnd : answer.rfind("\r\n", lineEnd - 1);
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
        if (i + 1 < pieces.size()) at += options_.splitMs;
      }
    }
  }
  if (!answer.empty()) flood(at);
  if (options_.urcAfter.count(commandCount_) != 0) {
    at += options_.urcDelayMs;
    transcript_.push_back("-> (unsolicited) " + Visible(options_.urc));
    steps.push_back({Step::Kind::Write, at, Info(options_.urc)});
  }
  if (options_.hangupAfter && commandCount_ >= *options_.hangupAfter) {
    transcript_.push_back("   (hang-up)");
    steps.push_back({Step::Kind::HangUp, at, {}});
  }
}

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
      if (upper.rfind("+CMGS=", 0) == 0) {
        if (cmgf_ != 0) return ErrorAnswer("+CMS ERROR: 303");  // text mode is not simulated
        std::optional<int> length = ParseNumber(command.substr(6));
        if (!length || *length < 1 || *length > 255) return error;
        inPdu_ = true;
        pduLength_ = *length;
        pdu_.clear();
        return "\r\n> ";
      }
      bool failed = false;
      std::string lines = Extended(command, failed);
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
    int value = digits.empty() ? 0 : *ParseNumber(digits.substr(0, 9));
    if (ampersand) {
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
  // What other SMS programs ask before they send (TS 27.005 3.2).
  struct Asked {
    const char* name;
    const char* query;
    const char* test;
  };
  static const Asked kAsked[] = {
      {"+CSMS", "+CSMS: 0,1,1,1", "+CSMS: (0,1)"},
      {"+CPMS", "+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20",
       "+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")"},
      {"+CNMI", "+CNMI: 0,0,0,0,0", "+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)"},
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
    if (test && row.test[0] != '\0') return Info(row.test);
  }
  if (name == "+CPMS" && set) return Info("+CPMS: 0,20,0,20,0,20");
  if (name == "+CSMS" && set) return Info("+CSMS: 1,1,1");
  if (name == "+CMGL" || name == "+CMGD") return {};  // no stored messages
  if (name == "+COPS" && query) return Info("+COPS: 0,0,\"SIMNET\"");
  // Settings the simulation takes without acting on them.
  static const char* const kAccepted[] = {"+CMEE", "+CNMI",  "+CSMS", "+CPMS", "+CSCS", "+CREG",
                                          "+CSMP", "+CGREG", "+CLIP", "+CRC",  "+CFUN", "+CHUP"};
  for (const char* accepted : kAccepted) {
    if (name == accepted && (set || test)) return {};
  }
  return fail();
}

}  // namespace telmira::modemsim
