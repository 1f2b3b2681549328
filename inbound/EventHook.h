// The event hook: a command the service runs for each received message and each status report,
// with the fields in its environment (TELMIRA_EVENT, TELMIRA_FROM, TELMIRA_TEXT, ...). It runs
// without a shell, so no field can change what runs; the service does not wait for it, a run
// past its time limit is ended, and at most a few run at once (the others wait their turn).
//
//   EventHook hook(runner, {.command = {"/usr/local/bin/on-sms"}});
//   hook.Received(message, inboxId);
//   for (const std::string& line : hook.Tick()) log(line);   // now and then
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inbound/ModemInbox.h"
#include "platform/commands.h"

namespace telmira::inbound {

using Environment = std::vector<std::pair<std::string, std::string>>;

// TELMIRA_EVENT=received, TELMIRA_INBOX_ID, TELMIRA_MODEM, TELMIRA_FROM, TELMIRA_TEXT,
// TELMIRA_SMSC, TELMIRA_SENT (the service centre's time, ISO 8601 UTC, or empty),
// TELMIRA_PARTS, TELMIRA_COMPLETE (yes/no).
Environment MessageEnvironment(const ReceivedSms& message, std::int64_t inboxId);

// TELMIRA_EVENT=report, TELMIRA_MESSAGE_ID (the outbox row, empty when none matched),
// TELMIRA_MODEM, TELMIRA_REFERENCE, TELMIRA_TO, TELMIRA_STATUS (TP-ST in decimal),
// TELMIRA_STATE (delivered, pending, failed), TELMIRA_MEANING, TELMIRA_DISCHARGED.
Environment ReportEnvironment(const ReceivedReport& report, std::optional<std::int64_t> messageId);

// Seconds since 1970 as "2026-01-12T02:00:00Z".
std::string IsoTime(std::int64_t unixSeconds);

struct HookSettings {
  std::vector<std::string> command;  // empty: no hook
  std::chrono::milliseconds timeLimit{30000};
  std::size_t maxRunning = 4;
  std::size_t maxWaiting = 1000;  // events beyond this are dropped, and the log says so
};

class EventHook {
 public:
  EventHook(platform::CommandRunner& runner, HookSettings settings);

  bool enabled() const { return !settings_.command.empty(); }
  void Received(const ReceivedSms& message, std::int64_t inboxId);
  void Reported(const ReceivedReport& report, std::optional<std::int64_t> messageId);

  // Starts what waits (as far as the limit allows) and collects what ended; log lines for what
  // failed or was ended.
  std::vector<std::string> Tick();

 private:
  void Queue(std::string what, Environment environment);
  void Reap();
  void StartWaiting();

  platform::CommandRunner& runner_;
  HookSettings settings_;
  std::deque<std::pair<std::string, Environment>> waiting_;
  std::map<std::int64_t, std::string> running_;  // run id -> what it is about
  std::vector<std::string> log_;
};

}  // namespace telmira::inbound
