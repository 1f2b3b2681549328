// The side lines of a run: its causes of failure and its progress.
#include "app/RunDiagnostics.h"

#include "modem/CmsErrors.h"

namespace telmira {

void RunDiagnostics::Cause(std::string_view cp1251Text) {
  std::string text(cp1251Text);
  // Boxes break their lines with CR LF; a diagnostic stays one line.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (!told_.insert(text).second) return;
  ui_.ShowDiagnostic("telmira: " + text);
}

void RunDiagnostics::PortError(std::string_view message, std::string_view advice) {
  ++portErrors_;
  std::string text(message);
  if (!advice.empty()) text += "; " + std::string(advice);
  Cause(text);
}

void RunDiagnostics::SubmissionFailed(const RunState& s, bool terminating) {
  if (terminating || portErrors_ != portErrorsAtStart_) return;
  if (s.AnswerReceived) {
    std::string error = DescribeModemError(s.LastAnswer);
    if (!error.empty()) {
      Cause("the modem refused: " + error);
      return;
    }
  } else if (!s.Emulating && s.Failed) {
    Cause("the modem on " + s.ComPort + " did not answer within 60 s");
    return;
  }
  Cause(s.LastError.empty() ? std::string("the message was not sent")
                            : "the message was not sent: " + s.LastError);
}

void RunDiagnostics::RecipientDone(std::size_t index, bool sent, int parts) {
  if (sent) reached_.insert(index);
  if (!progressLines_) return;
  // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on a chain of "[" + ... at -O3.
  std::string line = "[";
  line += std::to_string(index + 1);
  line += '/';
  line += std::to_string(recipients_.size());
  line += "] ";
  if (index < recipients_.size()) line += recipients_[index];
  if (sent) {
    line += ": sent, " + std::to_string(parts) + (parts == 1 ? " part" : " parts");
  } else {
    line += ": not sent";
  }
  ui_.ShowDiagnostic(line);
}

std::string RunDiagnostics::Tally() const {
  std::string text = std::to_string(reached_.size()) + " of " + std::to_string(recipients_.size()) +
                     " messages accepted";
  std::string missing;
  for (std::size_t i = 0; i < recipients_.size(); ++i) {
    if (reached_.count(i) != 0) continue;
    missing += missing.empty() ? "" : ", ";
    missing += recipients_[i].empty() ? std::string("(empty number)") : recipients_[i];
  }
  if (!missing.empty()) text += "; not reached: " + missing;
  return text;
}

void RunDiagnostics::TimeLimitReached(std::uint32_t seconds) {
  finished_ = true;
  Cause("time limit of " + std::to_string(seconds) + " s reached: " + Tally());
}

void RunDiagnostics::Finish(bool terminated) {
  if (finished_) return;
  finished_ = true;
  if (recipients_.empty() || reached_.size() == recipients_.size()) return;
  if (terminated) {
    Cause("interrupted: " + Tally());
  } else if (recipients_.size() > 1) {
    Cause(Tally());
  }
}

}  // namespace telmira
