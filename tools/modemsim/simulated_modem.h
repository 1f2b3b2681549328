// The simulated GSM modem's command interpreter: AT commands in, timed answers out. It knows no
// file or terminal; the pseudo-terminal loop of main.cpp feeds it and carries out its steps.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace telmira::modemsim {

// Faults and timing, all off by default. Commands are counted from 1 over the whole run: every
// line that starts with AT and ends with CR, and every PDU ended by Ctrl-Z.
struct ModemOptions {
  int delayMs = 0;                     // before every answer
  std::map<int, std::string> errorAt;  // the n-th command gets this answer instead ("" = errorText)
  std::vector<std::string> errorOn;    // commands starting with this (any case) get errorText
  std::map<int, std::string> failPdu;  // the n-th PDU submitted gets this ("" = errorText)
  std::string errorText = "ERROR";
  std::optional<int> silentFrom;        // no echo and no answer from the n-th command on
  std::optional<int> hangupAfter;       // hang up after answering the n-th command
  std::string urc = "+CMTI: \"SM\",1";  // the unsolicited result code
  std::set<int> urcAfter;               // sent after the answer to these commands
  int urcDelayMs = 0;                   // how long after that answer
  int splitMs = -1;                     // >= 0: answers go out in pieces this far apart
  std::optional<int> exitAfterSms;      // end after this many accepted PDUs
  int networkDelayMs = 0;               // before "+CMGS:", on top of delayMs
  int splitFinalMs = -1;        // >= 0: the final code of an answer cut in two, this far apart
  int urcFlood = 0;             // this many unsolicited codes before and after every answer
  bool ignoreEcho = false;      // ATE0 leaves the echo on (the PDU is echoed too)
  bool cmgsWithoutOk = false;   // "+CMGS: <n>" with no OK behind it
  bool okToEverything = false;  // "OK" to every line, AT+CMGS= (no prompt) and a PDU included
};

// One thing to do, `atMs` milliseconds after the bytes that caused it arrived.
struct Step {
  enum class Kind { Write, HangUp, Exit };
  Kind kind = Kind::Write;
  int atMs = 0;
  std::string bytes;
};

// A PDU the modem accepted, for the outbox.
struct Submission {
  int reference = 0;        // the +CMGS reference given back
  int announcedLength = 0;  // the AT+CMGS length
  std::string pduHex;       // as received, upper case, blanks removed
  std::string modemSmsc;    // the modem's SMS centre (AT+CSCA) at that moment
};

class SimulatedModem {
 public:
  explicit SimulatedModem(ModemOptions options) : options_(std::move(options)) {}

  // Takes bytes from the line. Returns what to send and when, in order.
  std::vector<Step> Feed(std::string_view bytes);

  // The port was closed on the other side, which drops DTR: a message being typed at the prompt
  // is abandoned (nothing is answered, as a modem set to AT&D2 does), and so is a half-typed line.
  void LineClosed();

  // PDUs accepted since the last call.
  std::vector<Submission> TakeSubmissions();

  int commandCount() const { return commandCount_; }
  bool echo() const { return echo_; }
  const std::string& smsc() const { return smsc_; }

  // A line of the transcript for every command and answer ("<- ATZ", "-> OK"), since the last call.
  std::vector<std::string> TakeTranscript();

 private:
  void CommandLine(const std::string& line, std::vector<Step>& steps);
  void PduEnd(std::vector<Step>& steps);
  void PduCancel(std::vector<Step>& steps);
  // Runs the text after AT; gives the whole answer ("\r\nOK\r\n" ...) or enters PDU entry.
  std::string Execute(const std::string& body);
  std::string Extended(const std::string& command, bool& error);
  // Adds the answer (split, delayed), the URC and a hang-up as the options ask.
  void Answer(const std::string& answer, std::vector<Step>& steps, int extraDelayMs = 0);
  bool Silent() const { return options_.silentFrom && commandCount_ >= *options_.silentFrom; }
  std::optional<std::string> InjectedError(const std::string& line) const;
  std::string ErrorAnswer(const std::string& text) const { return "\r\n" + text + "\r\n"; }

  ModemOptions options_;
  bool echo_ = true;
  int cmgf_ = 0;
  std::string smsc_;
  int smscType_ = 129;
  std::string line_;
  bool inPdu_ = false;
  int pduLength_ = 0;
  std::string pdu_;
  int commandCount_ = 0;
  int pduCount_ = 0;
  int accepted_ = 0;
  int nextReference_ = 1;
  std::vector<Submission> submissions_;
  std::vector<std::string> transcript_;
};

}  // namespace telmira::modemsim
