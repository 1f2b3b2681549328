// The simulated network's outbox: one JSON line per SMS the modem accepted, one more line per
// concatenated message once all its parts arrived, and a readable view of such a file.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tools/modemsim/simulated_modem.h"

namespace telmira::modemsim {

// Turns accepted PDUs into outbox lines (without line ends), joining the parts of concatenated
// messages (TS 23.040 9.2.3.24.1 and .8).
class OutboxWriter {
 public:
  // The "sms" line of the submission, and a "message" line after it when it completed a
  // concatenated message. `time` is the local time as text.
  std::vector<std::string> Add(const Submission& submission, const std::string& time);

  // "message" lines, marked incomplete, of the concatenated messages still missing parts.
  std::vector<std::string> Incomplete(const std::string& time);

 private:
  struct Parts {
    int total = 0;
    std::map<int, std::string> texts;  // by sequence number
    std::vector<int> references;       // the +CMGS references, in arrival order
  };
  static std::string MessageLine(const std::string& number, const Parts& parts,
                                 const std::string& time, bool complete);
  // By recipient, concatenation reference and part count.
  std::map<std::tuple<std::string, int, int>, Parts> pending_;
};

// The readable view of an outbox file's content. Lines that are not outbox lines are shown as they
// are, marked as unreadable.
std::string ShowOutbox(const std::string& fileText);

}  // namespace telmira::modemsim
