// What the command exchange makes of the text received from the modem for one command. Pure: no
// port, no clock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telmira {

// How the exchange waits for an answer.
enum class AnswerMode {
  // The answer is the first cluster that holds more than the command's echo and unsolicited codes;
  // clusters close a quarter of a second after their first byte.
  kDefault,
  // The answer is the text received since the command was sent, complete at the modem's final
  // result code (or the PDU prompt after AT+CMGS=); bytes are taken as they arrive.
  kFast,
};

// What the text holds once the echo, the unsolicited result codes and blank lines are set aside.
enum class AnswerKind {
  kNothing,  // nothing else: not an answer
  kText,     // information lines without a final result code (or bytes no modem would send)
  kPrompt,   // the prompt "> " that asks for the PDU after AT+CMGS=
  kOk,       // the final result code OK
  kError,    // a final error result code, or "ERROR" anywhere in the answer's lines
};

struct ModemAnswer {
  AnswerKind kind = AnswerKind::kNothing;
  std::string text;       // what LastAnswer and the trace line "From COM: " show
  bool endsWait = false;  // the text is the command's answer (AnswerReceived)
  bool failed = false;    // the command failed (Failed): an error, an answer to AT+CMGS= that is
                          // not the prompt, or an answer to a PDU without its reference
  // A PDU submission the modem took: a complete "+CMGS: <reference>" line and no error.
  bool submitted = false;
  std::vector<std::string> unsolicited;  // the unsolicited result codes set aside, in order
  // How many bytes of the text the answer is: all of them, but in fast mode only those up to the
  // end of the line of the final code (what follows belongs to what comes next).
  std::size_t taken = 0;

  bool operator==(const ModemAnswer&) const = default;
};

// Classifies the text received for `command` (as it was sent, with its CR or Ctrl-Z; a command
// ending in Ctrl-Z is a PDU submission). Without line errors `text` loses its leading and trailing
// control characters and blanks; a text that came with line errors (parity, framing, overrun) is
// kept as it came, so the trace shows what the line delivered.
//
// In both modes a line that repeats the command (its echo; some modems echo the PDU even after
// ATE0) and an unsolicited result code (TS 27.005 3.4.1 / 27.007: +CMTI, +CDSI, RING, +CREG,
// +CUSD, "^" vendor codes ...) are never the answer. A PDU submission is answered only by a
// "+CMGS:" line, a final OK or an error; anything else is waited past. Only the prompt is the
// right answer to AT+CMGS=, and only "+CMGS: <reference>" is the right answer to a PDU.
ModemAnswer ClassifyAnswer(std::string_view text, int lineErrors, std::string_view command = {},
                           AnswerMode mode = AnswerMode::kDefault);

}  // namespace telmira
