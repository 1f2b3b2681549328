#include "service/ModemWorker.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "inbound/QueueInbox.h"
#include "modem/CmsErrors.h"
#include "modem/SubmissionPlan.h"
#include "pdu/Text2pdu.h"
#include "pdu/submit_coding.h"

namespace telmira::service {
namespace {

using queue::QueueError;

std::string JoinGroups(const std::vector<std::string>& groups) {
  std::string text;
  for (const std::string& group : groups) {
    if (!text.empty()) text += ',';
    text += group;
  }
  return text;
}

std::string References(const std::vector<int>& references) {
  std::string text;
  for (int reference : references) {
    if (!text.empty()) text += ',';
    text += std::to_string(reference);
  }
  return text;
}

// The answer's text in one line for the log and the row's error.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

WorkerTiming TimingOf(const ServiceConfig& config) {
  WorkerTiming timing = config.timing;
  // A row is held for one dialogue and the lease is renewed while it lasts; a part's two commands
  // must fit into what is left of it.
  timing.lease = std::max(config.timing.lease, config.timing.answerTimeout * 3);
  if (timing.inboxPoll.count() <= 0) timing.inboxPoll = 2 * config.timing.poll;
  return timing;
}

ModemWorker::ModemWorker(ModemConfig modem, WorkerTiming timing, WorkerServices services)
    : modem_(std::move(modem)),
      timing_(timing),
      services_(std::move(services)),
      worker_(services_.process + "/" + modem_.name),
      rate_(modem_.ratePerMinute) {}

ModemWorker::~ModemWorker() = default;

void ModemWorker::Log(const std::string& text) const {
  if (services_.log) services_.log(modem_.name + ": " + text);
}

void ModemWorker::RequestStop() {
  {
    std::lock_guard lock(stopMutex_);
    stop_ = true;
  }
  stopWake_.notify_all();
  std::lock_guard lock(queueMutex_);
  if (queue_) queue_->Interrupt();
}

bool ModemWorker::Pause(std::int64_t ms) {
  std::unique_lock lock(stopMutex_);
  return !stopWake_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)),
                             [this] { return stop_.load(); });
}

bool ModemWorker::EnsureQueue() {
  if (queue_) return true;
  std::int64_t pause = 200;
  while (!Stopping()) {
    try {
      auto opened = services_.openQueue();
      std::lock_guard lock(queueMutex_);
      queue_ = std::move(opened);
      if (Stopping()) queue_->Interrupt();
      return true;
    } catch (const std::exception& error) {
      Log(std::string("the queue cannot be opened: ") + error.what());
    }
    Pause(pause);
    pause = std::min<std::int64_t>(pause * 2, 10'000);
  }
  return false;
}

// Runs `call` on the queue. A lost connection or a full disk is retried with growing pauses (the
// next call makes the connection again) as long as the worker runs, and for a while after a stop,
// so that a message the modem took is recorded as sent. Other errors are logged; the call failed.
template <typename Call>
bool ModemWorker::WithQueue(const char* what, Call call) {
  std::int64_t pause = 200;
  std::int64_t stopDeadline = -1;
  for (;;) {
    if (!EnsureQueue()) return false;
    try {
      call(*queue_);
      return true;
    } catch (const QueueError& error) {
      if (error.kind() != QueueError::Kind::kUnavailable &&
          error.kind() != QueueError::Kind::kFull) {
        Log(std::string(what) + ": " + error.what());
        return false;
      }
      Log(std::string(what) + " failed, tried again: " + error.what());
    } catch (const std::exception& error) {
      Log(std::string(what) + ": " + error.what());
      return false;
    }
    if (Stopping()) {
      const std::int64_t now = services_.monotonicMs();
      if (stopDeadline < 0) stopDeadline = now + 10'000;
      if (now >= stopDeadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    } else {
      Pause(pause);
    }
    pause = std::min<std::int64_t>(pause * 2, 5'000);
  }
}

void ModemWorker::Report(const std::string& state) {
  queue::ModemReport report;
  report.name = modem_.name;
  report.device = modem_.port;
  report.host = services_.host;
  report.group = JoinGroups(modem_.groups);
  report.state = state;
  report.signal = signal_;
  report.registration = registration_;
  report.operatorName = operator_;
  report.worker = worker_;
  report.lastError = lastError_;
  report.lastErrorTime = lastErrorTime_;
  WithQueue("the modem's report", [&](queue::Queue& q) { q.ReportModem(report); });
}

LineReply ModemWorker::Command(const std::string& command) {
  LineReply reply = line_->Exchange(command, timing_.answerTimeout);
  if (!reply.setAside.empty()) {
    Log("set aside what came late, after the answer limit: " + OneLine(reply.setAside));
  }
  return reply;
}

namespace {

// Why a command of the preparation or the checks failed, in words.
std::string CommandFailure(const std::string& command, const LineReply& reply) {
  std::string name = command;
  while (!name.empty() && (name.back() == '\r' || name.back() == '\x1A')) name.pop_back();
  switch (reply.status) {
    case LineReply::Status::kNoAnswer:
      return name + ": no answer" + (reply.error.empty() ? "" : " (" + reply.error + ")");
    case LineReply::Status::kPortLost:
      return name + ": " + reply.error;
    case LineReply::Status::kAnswered:
      break;
  }
  std::string described = DescribeModemError(reply.answer.text);
  return name + ": " + (described.empty() ? OneLine(reply.answer.text) : described);
}

bool Succeeded(const LineReply& reply) {
  return reply.status == LineReply::Status::kAnswered && !reply.answer.failed;
}

}  // namespace

bool ModemWorker::StartModem() {
  std::string error;
  if (!line_->Open(modem_.port, modem_.speed, error)) {
    lastError_ = modem_.port + ": " + error;
    return false;
  }
  for (const std::string& command : PlanPreparation(modem_.initCommands, modem_.smsc)) {
    LineReply reply = Command(command);
    if (!Succeeded(reply)) {
      lastError_ = CommandFailure(command, reply);
      return false;
    }
  }
  if (!CheckModem()) return false;
  // Messages and reports that came while nobody read the modem are read now.
  std::string inboxError;
  inboxReady_ = inbox_->SetUp(inboxError);
  if (inboxReady_) {
    PollInbox();
  } else {
    Log("received messages and reports are not read: " + inboxError);
  }
  ready_ = true;
  Log("ready on " + modem_.port + " (signal " + std::to_string(signal_) + ", " +
      (registration_.empty() ? std::string("registration not known") : registration_) + ")");
  Report("ready");
  return true;
}

std::optional<std::string> ModemWorker::Exchange(const std::string& command) {
  const LineReply reply = Command(command + "\r");
  for (const std::string& code : reply.answer.unsolicited) {
    if (inbound::ModemInbox::Announces(code)) announced_ = true;
  }
  if (reply.status != LineReply::Status::kAnswered) return std::nullopt;
  return reply.answer.text;
}

// Both throw when the queue cannot take what they store: the modem keeps it for the next poll.
void ModemWorker::StoreMessage(const inbound::ReceivedSms& message) {
  if (!EnsureQueue()) throw std::runtime_error("the queue is not open");
  inbound::QueueInbox(*queue_, hook_.get()).StoreMessage(message);
}

void ModemWorker::TickHook() {
  if (!hook_) return;
  for (const std::string& line : hook_->Tick()) Log("hook: " + line);
}

bool ModemWorker::StoreReport(const inbound::ReceivedReport& report) {
  if (!EnsureQueue()) throw std::runtime_error("the queue is not open");
  return inbound::QueueInbox(*queue_, hook_.get()).StoreReport(report);
}

void ModemWorker::PollInbox() {
  announced_ = false;
  lastInboxPollMs_ = services_.monotonicMs();
  for (const std::string& event : inbox_->Poll().events) Log(event);
}

bool ModemWorker::CheckModem() {
  LineReply reply = Command("AT\r");
  if (!Succeeded(reply)) {
    lastError_ = CommandFailure("AT", reply);
    return false;
  }
  reply = Command("AT+CSQ\r");
  if (reply.status != LineReply::Status::kAnswered) {
    lastError_ = CommandFailure("AT+CSQ", reply);
    return false;
  }
  const int previousSignal = signal_;
  signal_ = ParseSignalQuality(reply.answer.text).value_or(99);
  reply = Command("AT+CREG?\r");
  if (reply.status != LineReply::Status::kAnswered) {
    lastError_ = CommandFailure("AT+CREG?", reply);
    return false;
  }
  const std::string previousRegistration = registration_;
  // A modem that does not know the command may still send; one that says where it stands must be
  // registered.
  registration_ = ParseRegistration(reply.answer.text).value_or("");
  if (!registration_.empty() && !CanSend(registration_)) {
    lastError_ = "not registered with the network (" + registration_ + ")";
    return false;
  }
  // The operator is asked for when the registration is new: it changes only with it. A modem that
  // does not tell it still sends.
  const std::string previousOperator = operator_;
  if (!operatorAsked_ || registration_ != previousRegistration) {
    operatorAsked_ = true;
    reply = Command("AT+COPS?\r");
    operator_ = reply.status == LineReply::Status::kAnswered
                    ? ParseOperator(reply.answer.text).value_or("")
                    : "";
  }
  lastCheckMs_ = services_.monotonicMs();
  if (ready_ && (signal_ != previousSignal || registration_ != previousRegistration ||
                 operator_ != previousOperator)) {
    Report("ready");
  }
  return true;
}

void ModemWorker::ModemFailed(const std::string& why) {
  ready_ = false;
  operatorAsked_ = false;  // the modem back on the port may be another one
  line_->Close();
  ++failures_;
  lastError_ = why;
  if (queue_) {
    try {
      lastErrorTime_ = queue_->Now();
    } catch (const std::exception&) {
    }
  }
  const std::int64_t rest = std::min<std::int64_t>(
      timing_.restLongest.count(), timing_.restFirst.count() << std::min(failures_ - 1, 20));
  Log("failed: " + why + "; resting " + std::to_string(rest / 1000.0).substr(0, 5) + " s");
  Report("resting");
  Pause(rest);
}

void ModemWorker::KeepLease(const queue::Message& row) {
  const std::int64_t now = services_.monotonicMs();
  if (now - leaseRenewedMs_ < timing_.lease.count() / 3) return;
  WithQueue("renewing the lease",
            [&](queue::Queue& q) { q.RenewLease(worker_, {row.id}, timing_.lease); });
  leaseRenewedMs_ = now;
}

ModemWorker::Outcome ModemWorker::Send(const queue::Message& row) {
  leaseRenewedMs_ = services_.monotonicMs();
  const std::string id = "message " + std::to_string(row.id);
  PduList parts;
  try {
    const SmsUserData userData = EncodeUserData(row.text);
    SubmitRequest request;
    request.sca = modem_.smsc;
    request.da = row.recipient;
    request.data = userData.data;
    request.dataLen = userData.length;
    ChooseRequestCoding(request, {userData.ucs2, false, row.flash, false, false});
    request.vp = ValidityPeriodOctet(row.validityMinutes);
    if (row.report || timing_.report) request.firstOctet |= kFirstOctetSrr;
    // The concatenation reference of a long message: the row's own, so two messages in a row
    // never share one.
    parts = BuildSubmitPdus(request, static_cast<int>(row.id % 255) + 1);
  } catch (const std::exception& error) {
    Log(id + " cannot be sent: " + error.what());
    WithQueue("recording the failure", [&](queue::Queue& q) {
      q.MarkFailed(row.id, worker_, std::nullopt, std::string("not encodable: ") + error.what(),
                   false);
    });
    return Outcome::kDone;
  }

  const std::vector<std::string> commands = PlanParts(parts);
  std::vector<int> references;
  for (std::size_t part = 0; part * 2 + 1 < commands.size(); ++part) {
    const std::string& announce = commands[part * 2];
    const std::string& pdu = commands[part * 2 + 1];
    if (part > 0) KeepLease(row);
    LineReply reply = Command(announce);
    if (reply.status != LineReply::Status::kAnswered || reply.answer.kind != AnswerKind::kPrompt) {
      const std::string why = CommandFailure(announce, reply);
      if (part == 0) {
        // Nothing of the message went out: another modem of its group may take it.
        WithQueue("giving the message back",
                  [&](queue::Queue& q) { q.ReleaseClaim(row.id, worker_, why); });
        lastError_ = why;
        return Outcome::kModemFailed;
      }
      WithQueue("recording the failure", [&](queue::Queue& q) {
        q.MarkFailed(row.id, worker_, ParseCmsErrorCode(reply.answer.text),
                     "part " + std::to_string(part + 1) + " of " + std::to_string(parts.size()) +
                         " not sent after " + std::to_string(part) + " went: " + why,
                     false);
      });
      lastError_ = why;
      return reply.status == LineReply::Status::kAnswered ? Outcome::kDone : Outcome::kModemFailed;
    }
    if (part == 0) {
      // The row is submitting, and that is committed, before the PDU's first byte goes.
      bool mine = false;
      if (!WithQueue("marking the message submitting",
                     [&](queue::Queue& q) { mine = q.MarkSubmitting(row.id, worker_); }) ||
          !mine) {
        line_->Write("\x1B");  // leaves the prompt without sending
        Log(id + " is no longer this worker's: not sent");
        return Outcome::kDone;
      }
    }
    reply = Command(pdu);
    if (reply.status != LineReply::Status::kAnswered) {
      const std::string why = CommandFailure("the PDU of part " + std::to_string(part + 1), reply);
      WithQueue("recording the unknown outcome",
                [&](queue::Queue& q) { q.MarkUnknown(row.id, worker_, why); });
      Log(id + " unknown: " + why);
      lastError_ = why;
      return Outcome::kModemFailed;
    }
    if (reply.answer.failed) {
      const std::optional<int> code = ParseCmsErrorCode(reply.answer.text);
      std::string why = DescribeModemError(reply.answer.text);
      if (why.empty()) why = OneLine(reply.answer.text);
      // A temporary refusal of the first part may go better on another modem; anything else is
      // final (a later part would send the first ones twice).
      const bool retry = part == 0 && code && IsTemporaryCmsError(*code);
      if (part > 0) {
        why = "part " + std::to_string(part + 1) + " of " + std::to_string(parts.size()) +
              " refused after " + std::to_string(part) + " went: " + why;
      }
      WithQueue("recording the failure",
                [&](queue::Queue& q) { q.MarkFailed(row.id, worker_, code, why, retry); });
      Log(id + (retry ? " refused, to be tried again: " : " failed: ") + why);
      if (retry) {
        lastError_ = why;
        return Outcome::kModemFailed;
      }
      return Outcome::kDone;
    }
    // A modem that gives no reference (a bare OK) has still taken the part.
    references.push_back(ParseMessageReference(reply.answer.text).value_or(-1));
  }
  rate_.Record(services_.monotonicMs());
  failures_ = 0;
  bool recorded = false;
  WithQueue("recording the message as sent",
            [&](queue::Queue& q) { recorded = q.MarkSent(row.id, worker_, references); });
  Log(id + " sent, reference " + References(references) + (recorded ? "" : " (not recorded)"));
  return Outcome::kDone;
}

void ModemWorker::Run() {
  loop_ = services_.makeLoop();
  line_ = std::make_unique<ModemLine>(*loop_, services_.makePort(*loop_), services_.monotonicMs);
  inbound::CommandLine& inboxLine = *this;
  inbound::InboxSink& inboxSink = *this;
  inbound::InboxOptions inboxOptions;
  inboxOptions.modem = modem_.name;
  if (!timing_.hook.empty() && services_.makeRunner) {
    runner_ = services_.makeRunner();
    hook_ = std::make_unique<inbound::EventHook>(*runner_,
                                                 inbound::HookSettings{.command = timing_.hook});
  }
  inboxOptions.partTimeoutSeconds = timing_.partTimeout.count() / 1000;
  inbox_ = std::make_unique<inbound::ModemInbox>(inboxLine, inboxSink, inboxOptions,
                                                 [this] { return services_.monotonicMs() / 1000; });
  queue::ClaimRequest claim;
  claim.worker = worker_;
  claim.modem = modem_.name;
  claim.groups = modem_.groups;
  claim.lease = timing_.lease;
  claim.limit = 1;
  while (!Stopping()) {
    if (!EnsureQueue()) break;
    if (!ready_) {
      if (!StartModem()) ModemFailed(lastError_);
      continue;
    }
    std::int64_t now = services_.monotonicMs();
    // A command that went unanswered (the inbox's) leaves the line out of step: it is brought
    // back in step, and the modem checked, before a message is claimed, not with the row held.
    if ((line_->OutOfStep() || now - lastCheckMs_ >= timing_.checkInterval.count()) &&
        !CheckModem()) {
      ModemFailed(lastError_);
      continue;
    }
    TickHook();
    // Between submissions: what the modem announced, and now and then what it holds.
    if (inboxReady_ && (announced_ || now - lastInboxPollMs_ >= timing_.inboxPoll.count())) {
      PollInbox();
      if (!line_->IsOpen()) {
        ModemFailed("the port closed while its storage was read");
        continue;
      }
      if (line_->OutOfStep()) continue;
    }
    if (std::int64_t wait = rate_.WaitBeforeNext(now); wait > 0) {
      Pause(wait);
      continue;
    }
    std::vector<queue::Message> rows;
    if (!WithQueue("claiming", [&](queue::Queue& q) { rows = q.Claim(claim); })) {
      Pause(timing_.poll.count());
      continue;
    }
    if (rows.empty()) {
      const std::int64_t untilCheck = lastCheckMs_ + timing_.checkInterval.count() - now;
      const std::int64_t wait = std::clamp<std::int64_t>(untilCheck, 1, timing_.poll.count());
      WithQueue("waiting for work",
                [&](queue::Queue& q) { q.WaitForWork(std::chrono::milliseconds(wait)); });
      continue;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (Send(rows[i]) == Outcome::kModemFailed) {
        // What else it holds goes back before the rest.
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
          WithQueue("giving the message back", [&](queue::Queue& q) {
            q.ReleaseClaim(rows[j].id, worker_, "the modem failed");
          });
        }
        ModemFailed(lastError_);
        break;
      }
    }
  }
  WithQueue("giving back what the worker holds",
            [&](queue::Queue& q) { q.ReleaseWorker(worker_, "the worker stopped"); });
  Report("stopped");
  line_->Close();
  Log("stopped");
}

}  // namespace telmira::service
