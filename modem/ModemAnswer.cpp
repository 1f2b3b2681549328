// The answer classifier of the command exchange.
#include "modem/ModemAnswer.h"

#include "text/string_helpers.h"

namespace telmira {

ModemAnswer ClassifyAnswer(std::string_view text, int lineErrors) {
  ModemAnswer answer;
  answer.text = lineErrors != 0 ? std::string(text) : TrimControls(text);
  if (answer.text.find("ERROR") != std::string::npos) {
    answer.kind = AnswerKind::kError;
    answer.failed = true;
  }
  return answer;
}

}  // namespace telmira
