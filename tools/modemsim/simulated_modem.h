// The simulated GSM modem's command interpreter: AT commands in, timed answers out. It knows no
// file or terminal; the pseudo-terminal loop of main.cpp feeds it and carries out its steps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace telmira::modemsim {

// An SMS the network delivers to the modem.
struct IncomingSms {
  std::string sender;          // digits with an optional "+"
  std::string text;            // UTF-8; GSM 7-bit when the alphabet holds it, else UCS2
  bool ucs2 = false;           // UCS2 even when 7-bit would do
  bool wideReference = false;  // a 16-bit concatenation reference
  // The parts to deliver, in this order (1 = the first); empty: all of them in order.
  std::vector<int> parts = {};
};

// TP-ST values the report faults name (TS 23.040 9.2.3.15).
inline constexpr int kReportDelivered = 0x00;
inline constexpr int kReportExpired = 0x46;   // validity period expired
inline constexpr int kReportRejected = 0x42;  // connection rejected by SME

// Faults and timing, all off by default. Commands are counted from 1 over the whole run: every
// line that starts with AT and ends with CR, and every PDU ended by Ctrl-Z.
struct ModemOptions {
  int delayMs = 0;                     // before every answer
  std::map<int, int> lateAt;           // the n-th command's answer comes this many ms later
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

  // Received messages and status reports.
  std::vector<IncomingSms> incoming;  // delivered by the network at start (or after a command)
  int incomingAfter = 0;              // > 0: after the answer to the n-th command instead
  int storageSize = 20;               // messages the storage "SM" holds
  int reportDelayMs = 1000;           // from the +CMGS answer to the status report
  int reportStatus = kReportDelivered;
  std::map<int, int> reportStatusAt;  // the n-th status report gets this TP-ST instead
};

// One thing to do, `atMs` milliseconds after the bytes that caused it arrived.
// Arrive: the network hands over the PDU in `bytes` (an SMS-DELIVER or a status report) at that
// time; give it to SimulatedModem::Arrive then. It does not wait for the steps before it.
struct Step {
  enum class Kind { Write, HangUp, Exit, Arrive };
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

// A message in the storage, as AT+CMGL and AT+CMGR give it.
struct StoredMessage {
  int status = 0;      // TS 27.005 <stat>: 0 received unread, 1 received read
  std::string pduHex;  // with the SMSC part
  int tpduLength = 0;  // octets behind the SMSC part
};

class SimulatedModem {
 public:
  // `clock` gives the time for the service centre time stamps, in seconds since 1970 (UTC); the
  // default is a fixed moment, 2026-01-12 02:00:00.
  explicit SimulatedModem(ModemOptions options, std::function<std::int64_t()> clock = {});

  // The network hands over a PDU (with its SMSC part): stored and announced, or routed to the
  // line directly, as AT+CNMI chose. Returns what to send; nothing when the storage is full (the
  // network keeps it and tries again when a message is deleted).
  std::vector<Step> Arrive(const std::string& pduHex);

  // The SMS-DELIVER PDUs of an incoming SMS in the order to deliver them; none when the sender is
  // no number or a part is not one of the message's.
  std::vector<std::string> IncomingPdus(const IncomingSms& sms);

  // A status report on the submission with this reference, to that recipient, with this TP-ST.
  std::string ReportPdu(int reference, const std::string& recipient, int status) const;

  // Takes bytes from the line. Returns what to send and when, in order.
  std::vector<Step> Feed(std::string_view bytes);

  // The port was closed on the other side, which drops DTR: a message being typed at the prompt
  // is abandoned (nothing is answered, as a modem set to AT&D2 does), and so is a half-typed line.
  void LineClosed();

  // PDUs accepted since the last call.
  std::vector<Submission> TakeSubmissions();

  int commandCount() const { return commandCount_; }
  // A message is being typed at the prompt, or a command line was begun.
  bool Typing() const { return inPdu_ || !line_.empty(); }
  bool echo() const { return echo_; }
  const std::string& smsc() const { return smsc_; }
  const std::map<int, StoredMessage>& storage() const { return storage_; }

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
  std::string MessageCommand(const std::string& name, const std::string& value, bool query,
                             bool test, bool set, bool& failed);
  // Puts unsolicited codes out now, or keeps them while a PDU is typed or AT+CNMI mode is 0.
  void Indicate(const std::string& code, std::vector<Step>& steps, int atMs);
  void ReleaseIndications(std::vector<Step>& steps, int atMs);
  // Stores or routes one PDU from the network.
  void Take(const std::string& given, std::vector<Step>& steps, int atMs);
  // Delivers what waited for room in the storage.
  void DeliverWaiting(std::vector<Step>& steps, int atMs);
  int FreeIndex() const;
  std::string StampHex(std::int64_t unixSeconds) const;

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
  std::function<std::int64_t()> clock_;
  int cnmi_[5] = {0, 0, 0, 0, 0};  // mode, mt, bm, ds, bfr
  int csms_ = 0;
  std::map<int, StoredMessage> storage_;  // by index, from 1
  std::deque<std::string> waiting_;       // PDUs the full storage had no room for
  std::vector<std::string> heldIndications_;
  int reportCount_ = 0;
  bool incomingDone_ = false;
  bool roomMade_ = false;    // a message was deleted: the network tries again
  bool ackPending_ = false;  // a +CMT or +CDS waits for AT+CNMA (AT+CSMS=1)
  int nextConcatenation_ = 1;
  std::vector<Submission> submissions_;
  std::vector<std::string> transcript_;
};

}  // namespace telmira::modemsim
