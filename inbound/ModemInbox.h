// Reading what a modem received: the SMS in its storage (joined when they came in parts) and the
// status reports of submissions that asked for one. A message leaves the modem's storage only after
// the sink has it: a service stopped at any point loses nothing, and since every message carries a
// key made from its PDUs, a sink that keeps keys stores a message read twice only once.
//
//   ModemInbox inbox(line, sink, {.modem = "modem1"}, clock);
//   inbox.SetUp();                          // AT+CPMS, AT+CNMI after the modem's own init
//   inbox.Poll();                           // at start, after +CMTI/+CDSI, and now and then
//
// It knows no port and no database: the worker gives it a CommandLine over its open port and an
// InboxSink over its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdu/concatenation.h"

namespace telmira::inbound {

// The modem's command line as the worker has it open.
class CommandLine {
 public:
  virtual ~CommandLine() = default;
  // Sends one command ("AT+CMGL=4"; the CR is the line's) and gives its whole answer up to and
  // including the final result code, or nothing when no answer came (time-out, port lost).
  virtual std::optional<std::string> Exchange(const std::string& command) = 0;
};

// A received message, whole or (after the time-out) with parts missing.
struct ReceivedSms {
  std::string modem;
  std::string sender;
  std::string text;  // UTF-8 as written; 8-bit data as hex
  std::string smsc;
  std::optional<std::int64_t> sentTimeMs;  // the service centre's time stamp, ms since 1970 UTC
  int parts = 1;                           // the parts the message announced
  bool complete = true;                    // false: some parts never came
  std::string key;                         // the same for the same PDUs read again
};

// A status report on one submitted part.
struct ReceivedReport {
  std::string modem;
  int reference = 0;      // TP-MR: the +CMGS reference of the part
  std::string recipient;  // TP-RA
  int status = 0;         // TP-ST
  std::string state;      // "delivered", "pending", "failed"
  std::string meaning;    // TP-ST in words
  std::optional<std::int64_t> dischargedMs;
};

// Where messages and reports go. Both calls return once what they got is stored for good (it is
// deleted from the modem then), and throw when it could not be stored (it stays in the modem).
class InboxSink {
 public:
  virtual ~InboxSink() = default;
  virtual void StoreMessage(const ReceivedSms& message) = 0;
  // False when no submission matched (the report is dropped then).
  virtual bool StoreReport(const ReceivedReport& report) = 0;
};

struct InboxOptions {
  std::string modem;  // the name recorded with each message and report
  // Parts of a long message wait this long for the rest before they are stored as incomplete.
  std::int64_t partTimeoutSeconds = 3600;
  std::size_t maxWaitingMessages = ConcatenationAssembler::kDefaultMaxWaiting;
};

// What a Poll did, for the worker's log.
struct PollResult {
  bool listed = false;              // the storage could be read
  int messages = 0;                 // stored in the sink
  int reports = 0;                  // given to the sink
  int deleted = 0;                  // storage places freed
  std::vector<std::string> events;  // one line each, in words
};

class ModemInbox {
 public:
  // `nowSeconds`: seconds on any steady scale, for the parts' time-out.
  ModemInbox(CommandLine& line, InboxSink& sink, InboxOptions options,
             std::function<std::int64_t()> nowSeconds);

  // Makes the modem keep received messages and reports in its storage and announce them
  // (AT+CPMS, AT+CNMI; AT+CSMS=1 when the modem wants it first). False with `error` when the
  // modem takes no AT+CNMI form that stores messages.
  bool SetUp(std::string& error);

  // Reads the storage (AT+CMGL=4), stores what is whole, deletes what was stored, and gives out
  // the parts whose time ran out or that a full storage cannot keep.
  PollResult Poll();

  // True for the unsolicited codes that announce a message or a report.
  static bool Announces(std::string_view line);

  int capacity() const { return capacity_; }
  std::size_t waiting() const { return joiner_.waiting(); }

 private:
  struct Entry {
    int index = 0;
    int status = 0;
    std::string pdu;
  };
  static std::vector<Entry> ParseList(const std::string& answer);
  void Report(const Entry& entry, const SmsPdu& pdu, PollResult& result);
  // Stores the joined message and deletes its parts; false when the sink failed.
  bool Store(const AssembledMessage& message, PollResult& result);
  void Delete(const std::vector<std::int64_t>& indexes, PollResult& result);

  CommandLine& line_;
  InboxSink& sink_;
  InboxOptions options_;
  std::function<std::int64_t()> now_;
  ConcatenationAssembler joiner_;
  int capacity_ = 0;  // places in the storage, 0 when unknown
  // The storage places given to the joiner and not yet deleted: read again, they are not added
  // twice.
  struct Fed {
    std::string pdu;
    std::string smsc;
  };
  std::map<std::int64_t, Fed> fed_;
};

// The seconds since 1970 (UTC) of a TP-SCTS or TP-DT as DecodePdu gives it raw; none when a digit
// is not one.
std::optional<std::int64_t> TimestampSeconds(std::string_view rawHex);

}  // namespace telmira::inbound
