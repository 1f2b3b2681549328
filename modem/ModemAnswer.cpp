// The answer classifier of the command exchange (result codes of ITU-T V.250 5.7 and 3GPP TS
// 27.007 9.2, the PDU prompt and +CMGS of TS 27.005 3.5.1, unsolicited codes of TS 27.005 3.4.1
// and TS 27.007).
#include "modem/ModemAnswer.h"

#include "text/string_helpers.h"

namespace telmira {
namespace {

constexpr char kCtrlZ = 26;

bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// TrimControls without a copy: the lines stay views into the received text.
std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && IsControlOrBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsControlOrBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualIgnoringAsciiCase(text.substr(i, part.size()), part)) return true;
  }
  return part.empty();
}

struct Line {
  std::string_view text;  // without its control characters and blanks at either end
  bool terminated;        // a CR or LF followed it
  std::size_t end;        // the offset behind the line and its CR or LF
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({TrimmedView(text.substr(start)), false, text.size()});
      break;
    }
    lines.push_back({TrimmedView(text.substr(start, end - start)), true, end + 1});
    start = end + 1;
  }
  return lines;
}

// TS 27.007 9.2 and V.250 5.7.1: the final result codes that end a command unsuccessfully.
bool IsFinalError(std::string_view line) {
  static constexpr std::string_view kCodes[] = {"ERROR", "NO CARRIER", "BUSY", "NO ANSWER",
                                                "NO DIALTONE"};
  for (std::string_view code : kCodes) {
    if (line == code) return true;
  }
  return line.starts_with("+CME ERROR:") || line.starts_with("+CMS ERROR:");
}

// Codes the modem sends on its own, between or even inside the answers to commands.
bool IsUnsolicited(std::string_view line, std::string_view command, bool& bodyFollows) {
  bodyFollows = false;
  if (line == "RING") return true;
  static constexpr std::string_view kCodes[] = {
      "+CMTI:", "+CMT:",  "+CDSI:", "+CDS:",   "+CBM:",  "+CBMI:", "+CREG:", "+CGREG:", "+CEREG:",
      "+CUSD:", "+CLIP:", "+CCWA:", "+CRING:", "+CSSI:", "+CSSU:", "+CIEV:", "+CGEV:"};
  bool listed = false;
  for (std::string_view code : kCodes) listed = listed || line.starts_with(code);
  if (!listed && !line.starts_with('^')) return false;
  // The same name is the information line of a command that asks for it (AT+CREG?, AT^SYSINFO).
  std::string_view name = line.substr(0, line.find(':'));
  if (ContainsIgnoringCase(command, name)) return false;
  // TS 27.005 3.4.1: in PDU mode +CMT, +CDS and +CBM are followed by a line with the PDU.
  bodyFollows = line.starts_with("+CMT:") || line.starts_with("+CDS:") || line.starts_with("+CBM:");
  return true;
}

// TS 27.005 3.5.1: "+CMGS: <mr>", the message reference the modem gave the submission.
bool IsSubmissionReference(std::string_view line) {
  if (!line.starts_with("+CMGS:")) return false;
  std::string_view rest = TrimmedView(line.substr(6));
  return !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
}

}  // namespace

ModemAnswer ClassifyAnswer(std::string_view text, int lineErrors, std::string_view command,
                           AnswerMode mode) {
  const bool fast = mode == AnswerMode::kFast;
  const bool pdu = !command.empty() && command.back() == kCtrlZ;
  const std::string_view echo = TrimmedView(command);
  const bool cmgs = StartsWithIgnoringCase(echo, "AT+CMGS=");

  ModemAnswer answer;
  answer.taken = text.size();

  bool hasAnswer = false, error = false, ok = false, prompt = false, final = false;
  bool urcBody = false;
  for (const Line& line : SplitLines(text)) {
    if (line.text.empty()) continue;
    if (urcBody) {
      answer.unsolicited.emplace_back(line.text);
      urcBody = false;
      continue;
    }
    std::string_view afterPrompt =
        line.text.starts_with('>') ? TrimmedView(line.text.substr(1)) : std::string_view();
    if (!echo.empty() && (EqualIgnoringAsciiCase(line.text, echo) ||
                          (pdu && EqualIgnoringAsciiCase(afterPrompt, echo)))) {
      continue;
    }
    if (IsUnsolicited(line.text, command, urcBody)) {
      answer.unsolicited.emplace_back(line.text);
      continue;
    }
    if (fast && !line.terminated) {
      // A line still coming; only the prompt has no line end behind it.
      if (line.text == ">" && cmgs) prompt = final = true;
      if (!prompt) hasAnswer = true;
      break;
    }
    hasAnswer = true;
    if (Contains(line.text, "ERROR")) error = true;
    if (line.text == ">") prompt = !fast || cmgs;
    if (line.text == "OK") ok = true;
    if (pdu && IsSubmissionReference(line.text)) answer.submitted = true;
    if (fast && (ok || error || IsFinalError(line.text) || prompt)) {
      error = error || IsFinalError(line.text);
      final = true;
      answer.taken = line.end;
      break;
    }
  }
  const std::string_view taken = text.substr(0, answer.taken);
  answer.text = lineErrors != 0 ? std::string(taken) : TrimControls(taken);
  if (error) {
    answer.kind = AnswerKind::kError;
  } else if (ok) {
    answer.kind = AnswerKind::kOk;
  } else if (prompt) {
    answer.kind = AnswerKind::kPrompt;
  } else if (hasAnswer) {
    answer.kind = AnswerKind::kText;
  }
  if (fast) {
    answer.endsWait = final;
  } else {
    answer.endsWait = pdu ? (answer.submitted || error || ok) : hasAnswer || prompt;
  }
  // The PDU goes only after the prompt: any other answer to AT+CMGS= fails the part. A PDU counts
  // as taken only with the modem's reference, never on a bare OK.
  bool refused = error || (cmgs && !prompt) || (pdu && !answer.submitted);
  answer.failed = refused && answer.endsWait;
  if (answer.failed) answer.submitted = false;
  return answer;
}

}  // namespace telmira
