// What a run tells on the side, apart from its boxes and its log: one line for each reason it did
// not send (a port that does not open, a modem that does not answer or refuses, the time limit,
// the recipients not reached), and on a terminal one progress line per recipient. All of it goes
// through Ui::ShowDiagnostic (standard error on Linux), whatever -Q says; progress only when
// someone watches (a terminal) and -Q is not given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/RunState.h"
#include "platform/ui.h"

namespace telmira {

class RunDiagnostics {
 public:
  RunDiagnostics(platform::Ui& ui, bool progressLines) : ui_(ui), progressLines_(progressLines) {}

  // One line "telmira: <text>"; a text already told in this run is not told again, so a port that
  // fails at every reopen gives one line, at the first failure.
  void Cause(std::string_view cp1251Text);

  // A port error event: its message (the port name and the system's reason) and the advice.
  void PortError(std::string_view message, std::string_view advice);

  // The recipients of the run, in order.
  void Plan(const std::vector<std::string>& recipients) { recipients_ = recipients; }

  // A submission (SendSms) begins, and it ended with 0: tells why from what RunState holds, unless
  // a port error of this submission has told it already or the run is being ended.
  void SubmissionBegins() { portErrorsAtStart_ = portErrors_; }
  void SubmissionFailed(const RunState& s, bool terminating);

  // Every piece for recipient number `index` (from 0) was tried: the progress line, and whether it
  // counts as reached (every piece accepted). `parts` counts the accepted PDUs.
  void RecipientDone(std::size_t index, bool sent, int parts);

  // The watchdog ends the run now: the time limit with what was reached.
  void TimeLimitReached(std::uint32_t seconds);

  // The run ends (not through the watchdog). When more than one recipient was planned and not all
  // were reached, one line says how many were and names the others.
  void Finish(bool terminated);

  std::size_t Reached() const { return reached_.size(); }

 private:
  std::string Tally() const;

  platform::Ui& ui_;
  const bool progressLines_;
  std::set<std::string> told_;
  std::vector<std::string> recipients_;
  std::set<std::size_t> reached_;
  int portErrors_ = 0;
  int portErrorsAtStart_ = 0;
  bool finished_ = false;
};

}  // namespace telmira
