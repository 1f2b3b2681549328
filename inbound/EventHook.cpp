// The event hook's environment and its runs.
#include "inbound/EventHook.h"

#include "platform/civil_time.h"

namespace telmira::inbound {
namespace {

// An environment value cannot hold a NUL (a UCS2 text may): it becomes a blank.
std::string Value(std::string text) {
  // Replacing in place keeps the rest of the text, which would otherwise be cut off at the NUL.
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Takes 0 to 99 only: 7 gives "07", and a larger value would run past the digit characters.
std::string Two(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

std::string IsoTime(std::int64_t unixSeconds) {
  const platform::CivilTime t = platform::CivilTimeOf(unixSeconds);
  return std::to_string(t.year) + "-" + Two(t.month) + "-" + Two(t.day) + "T" + Two(t.hour) + ":" +
         Two(t.minute) + ":" + Two(t.second) + "Z";
}

// The same names are set for each message, with an empty value for an unknown time, so a command
// need not test whether a variable exists.
Environment MessageEnvironment(const ReceivedSms& m, std::int64_t inboxId) {
  return {{"TELMIRA_EVENT", "received"},
          {"TELMIRA_INBOX_ID", std::to_string(inboxId)},
          {"TELMIRA_MODEM", Value(m.modem)},
          {"TELMIRA_FROM", Value(m.sender)},
          {"TELMIRA_TEXT", Value(m.text)},
          {"TELMIRA_SMSC", Value(m.smsc)},
          {"TELMIRA_SENT", m.sentTimeMs ? IsoTime(*m.sentTimeMs / 1000) : ""},
          {"TELMIRA_PARTS", std::to_string(m.parts)},
          {"TELMIRA_COMPLETE", m.complete ? "yes" : "no"}};
}

Environment ReportEnvironment(const ReceivedReport& r, std::optional<std::int64_t> messageId) {
  return {{"TELMIRA_EVENT", "report"},
          {"TELMIRA_MESSAGE_ID", messageId ? std::to_string(*messageId) : ""},
          {"TELMIRA_MODEM", Value(r.modem)},
          {"TELMIRA_REFERENCE", std::to_string(r.reference)},
          {"TELMIRA_TO", Value(r.recipient)},
          {"TELMIRA_STATUS", std::to_string(r.status)},
          {"TELMIRA_STATE", Value(r.state)},
          {"TELMIRA_MEANING", Value(r.meaning)},
          {"TELMIRA_DISCHARGED", r.dischargedMs ? IsoTime(*r.dischargedMs / 1000) : ""}};
}

EventHook::EventHook(platform::CommandRunner& runner, HookSettings settings)
    : runner_(runner), settings_(std::move(settings)) {}

// Received and Reported both end here. The event joins the back of the queue and is started at
// once if a slot is free; otherwise a later Queue or Tick starts it. Nothing here locks, so calls
// must not overlap.
void EventHook::Queue(std::string what, Environment environment) {
  if (!enabled()) return;
  // The limit counts waiting events, not running ones. When it is reached the new event is dropped
  // and the older ones keep their places.
  if (waiting_.size() >= settings_.maxWaiting) {
    log_.push_back("event hook: too many events waiting, not run for " + what);
    return;
  }
  waiting_.emplace_back(std::move(what), std::move(environment));
  // Ended runs are collected first, because their slots count against maxRunning until Reap
  // removes them.
  Reap();
  StartWaiting();
}

void EventHook::Received(const ReceivedSms& message, std::int64_t inboxId) {
  Queue("inbox message " + std::to_string(inboxId), MessageEnvironment(message, inboxId));
}

void EventHook::Reported(const ReceivedReport& report, std::optional<std::int64_t> messageId) {
  Queue("the report on reference " + std::to_string(report.reference),
        ReportEnvironment(report, messageId));
}

std::vector<std::string> EventHook::Tick() {
  Reap();
  StartWaiting();
  std::vector<std::string> out;
  // The swap hands over the lines gathered since the last Tick and leaves log_ empty, so each is
  // reported once.
  out.swap(log_);
  return out;
}

void EventHook::Reap() {
  for (const platform::CommandEnd& end : runner_.Collect()) {
    auto it = running_.find(end.id);
    // Copied before the erase below, which destroys the string in the map.
    const std::string what = it != running_.end() ? it->second : "an event";
    if (it != running_.end()) running_.erase(it);
    // Tested before the exit code, so a run that was ended for its time gives one log line, not
    // two.
    if (end.timedOut) {
      log_.push_back("event hook for " + what + " ended after " +
                     std::to_string(settings_.timeLimit.count() / 1000) + " s");
    } else if (end.exitCode != 0) {
      log_.push_back("event hook for " + what + " exited with " + std::to_string(end.exitCode));
    }
  }
}

void EventHook::StartWaiting() {
  while (!waiting_.empty() && running_.size() < settings_.maxRunning) {
    // Moved out before pop_front, which destroys the front element.
    auto [what, environment] = std::move(waiting_.front());
    waiting_.pop_front();
    platform::CommandRun run;
    run.argv = settings_.command;
    run.environment = std::move(environment);
    run.timeLimit = settings_.timeLimit;
    platform::Result<std::int64_t> started = runner_.Start(run);
    if (!started) {
      log_.push_back("event hook for " + what + " not started: " + started.error().message);
      // An event whose command cannot be started is logged and given up, not queued again. It
      // takes no slot, so the loop goes on to the next one.
      continue;
    }
    // Reap uses this id to name the event in its log lines and to free the slot.
    running_[started.value()] = what;
  }
}

}  // namespace telmira::inbound
