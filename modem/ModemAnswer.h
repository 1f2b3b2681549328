// What the command exchange makes of one cluster of text from the modem. Pure: no port, no clock.
#pragma once

#include <string>
#include <string_view>

namespace telmira {

// The kinds of text the exchange tells apart. Each kind decides whether the text ends the wait for
// the command's answer and whether the command failed; a kind learnt later (a final result code,
// the
// "> " prompt, an echo, an unsolicited code) says the same two things and may leave the wait going.
enum class AnswerKind {
  kAnswer,  // any text without "ERROR": the command's answer, and the command succeeded
  kError,   // a text holding "ERROR" anywhere (upper case, as the modem writes it): it failed
};

struct ModemAnswer {
  AnswerKind kind = AnswerKind::kAnswer;
  std::string text;      // what LastAnswer and the trace line "From COM: " show
  bool endsWait = true;  // the text is the command's answer (AnswerReceived)
  bool failed = false;   // the command failed (Failed)

  bool operator==(const ModemAnswer&) const = default;
};

// Classifies one received cluster. Without line errors the text loses its leading and trailing
// control characters and blanks; a cluster that came with line errors (parity, framing, overrun)
// is kept as it came, so the trace shows what the line delivered.
ModemAnswer ClassifyAnswer(std::string_view text, int lineErrors);

}  // namespace telmira
