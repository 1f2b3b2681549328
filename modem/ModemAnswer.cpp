// The answer classifier of the command exchange.
#include "modem/ModemAnswer.h"

namespace telmira {
namespace {

std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

}  // namespace

ModemAnswer ClassifyAnswer(std::string_view text, int lineErrors) {
  ModemAnswer answer;
  answer.text = std::string(lineErrors != 0 ? text : TrimControls(text));
  if (answer.text.find("ERROR") != std::string::npos) {
    answer.kind = AnswerKind::kError;
    answer.failed = true;
  }
  return answer;
}

}  // namespace telmira
