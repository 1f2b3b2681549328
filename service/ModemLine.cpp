#include "service/ModemLine.h"

#include <algorithm>

#include "text/string_helpers.h"

namespace telmira::service {

ModemLine::ModemLine(platform::EventLoop& loop, std::unique_ptr<platform::SerialPort> port,
                     std::function<std::int64_t()> monotonicMs)
    : loop_(loop), port_(std::move(port)), now_(std::move(monotonicMs)) {
  port_->SetHandlers([this] { OnCluster(); }, [this](int, int, const std::string& message,
                                                     int noise) { OnError(message, noise); });
}

ModemLine::~ModemLine() {
  Close();
  port_->SetHandlers(nullptr, nullptr);
}

bool ModemLine::Open(const std::string& device, std::uint32_t speed, std::string& error) {
  Close();
  platform::SerialSettings settings = port_->Settings();
  settings.commPort = device;
  settings.baudRate = speed;
  settings.dataBits = 8;
  settings.stopBits = 0;
  settings.errorNoise = 0;
  // Bytes are taken as they arrive; the final result code ends an answer.
  settings.clusterCloseExtraMs = 0;
  portError_ = false;
  portMessage_.clear();
  try {
    port_->Configure(settings);
    port_->SetActive(true);
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  loop_.ProcessMessages();
  if (!port_->Active() || portError_) {
    error = portMessage_.empty() ? "the port did not open" : portMessage_;
    Close();
    return false;
  }
  return true;
}

void ModemLine::Close() {
  if (port_->Active()) port_->SetActive(false);
  // Events of the closed port that are still queued belong to nobody.
  loop_.ProcessMessages();
  buffer_.clear();
  lineErrors_ = 0;
}

bool ModemLine::IsOpen() const { return port_->Active(); }

void ModemLine::Write(std::string_view bytes) {
  if (!port_->Active()) return;
  port_->Send(bytes);
  // An answer to these bytes, if one comes, is nobody's.
  outOfStep_ = true;
}

namespace {

constexpr std::string_view kCheck = "AT\r";

// An OK with nothing before it but the echo and unsolicited codes: the answer to the plain AT
// itself, not a late answer to something sent before it.
bool OwnOk(const ModemAnswer& answer) {
  if (answer.kind != AnswerKind::kOk) return false;
  const std::string_view text = answer.text;
  const std::size_t ok = text.rfind("OK");
  return ok != std::string_view::npos &&
         ClassifyAnswer(text.substr(0, ok), 0, kCheck).kind == AnswerKind::kNothing;
}

bool IsSubmissionCommand(std::string_view command) {
  constexpr std::string_view kCmgs = "AT+CMGS=";
  if (command.size() < kCmgs.size()) return false;
  for (std::size_t i = 0; i < kCmgs.size(); ++i) {
    const char c = command[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != kCmgs[i]) return false;
  }
  return true;
}

// Adds the lines of `text` to what was set aside, " | " between them.
void AddAside(std::string& aside, std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = TrimControls(text.substr(start, end - start));
    if (!line.empty()) aside += (aside.empty() ? "" : " | ") + line;
    start = end + 1;
  }
}

}  // namespace

bool ModemLine::Lost(LineReply& reply, const char* fallback) const {
  if (!portError_ && port_->Active()) return false;
  reply.status = LineReply::Status::kPortLost;
  reply.error = portMessage_.empty() ? fallback : portMessage_;
  return true;
}

LineReply ModemLine::Exchange(std::string_view command, std::chrono::milliseconds limit) {
  LineReply reply;
  auto finish = [this](LineReply& done) {
    done.setAside = std::move(setAside_);
    setAside_.clear();
    done.answer.unsolicited.insert(done.answer.unsolicited.begin(), heldUnsolicited_.begin(),
                                   heldUnsolicited_.end());
    heldUnsolicited_.clear();
    return std::move(done);
  };
  if (Lost(reply, "the port is closed")) return reply;
  if (outOfStep_ && !Resynchronise(limit, reply)) return finish(reply);
  reply = Converse(command, now_() + limit.count());
  if (reply.status == LineReply::Status::kNoAnswer) {
    outOfStep_ = true;
    owedPrompt_ = IsSubmissionCommand(command);
  }
  return finish(reply);
}

LineReply ModemLine::Converse(std::string_view command, std::int64_t deadline) {
  LineReply reply;
  // Bytes left behind the previous answer's final code stay: they came before this command.
  const std::int64_t start = now_();
  lastBytesMs_ = start;
  port_->Send(command);
  for (;;) {
    loop_.ProcessMessages();
    if (Lost(reply, "the port closed")) return reply;
    const ModemAnswer answer = ClassifyAnswer(buffer_, lineErrors_, command, AnswerMode::kFast);
    const std::int64_t now = now_();
    if (answer.endsWait ||
        (answer.submitted && now - lastBytesMs_ >= kQuietAfterSubmission.count())) {
      reply.status = LineReply::Status::kAnswered;
      reply.answer = answer;
      // What came behind the final code (an unsolicited code) is read with the next answer.
      buffer_.erase(0, answer.endsWait ? answer.taken : buffer_.size());
      lineErrors_ = 0;
      return reply;
    }
    if (now >= deadline) {
      reply.status = LineReply::Status::kNoAnswer;
      reply.answer = ClassifyAnswer(buffer_, lineErrors_, command);
      buffer_.clear();
      lineErrors_ = 0;
      return reply;
    }
    std::int64_t wait = std::min<std::int64_t>(deadline - now, 50);
    if (answer.submitted) wait = std::min<std::int64_t>(wait, 10);
    loop_.WaitForMessages(static_cast<std::uint32_t>(std::max<std::int64_t>(wait, 1)));
  }
}

bool ModemLine::WaitQuiet(std::int64_t since, std::int64_t deadline) {
  for (;;) {
    loop_.ProcessMessages();
    if (portError_ || !port_->Active()) return false;
    const std::int64_t now = now_();
    const std::int64_t quietFrom = std::max(since, lastBytesMs_);
    if (now - quietFrom >= kSettle.count() || now >= deadline) return true;
    const std::int64_t wait =
        std::min<std::int64_t>({quietFrom + kSettle.count() - now, deadline - now, 50});
    loop_.WaitForMessages(static_cast<std::uint32_t>(std::max<std::int64_t>(wait, 1)));
  }
}

void ModemLine::SetAside() {
  if (buffer_.empty()) return;
  const ModemAnswer seen = ClassifyAnswer(buffer_, lineErrors_);
  heldUnsolicited_.insert(heldUnsolicited_.end(), seen.unsolicited.begin(), seen.unsolicited.end());
  AddAside(setAside_, buffer_);
  buffer_.clear();
  lineErrors_ = 0;
}

bool ModemLine::Resynchronise(std::chrono::milliseconds limit, LineReply& failure) {
  const std::int64_t start = now_();
  const std::int64_t deadline = start + 2 * limit.count();
  // A modem left at the PDU prompt would take the AT for a part of the message: ESC leaves the
  // prompt without sending anything (and is line noise to a modem that is not there).
  if (owedPrompt_) port_->Send("\x1B");
  owedPrompt_ = false;
  std::int64_t since = start;
  for (;;) {
    if (!WaitQuiet(since, deadline)) {
      Lost(failure, "the port closed");
      return false;
    }
    SetAside();
    const std::int64_t now = now_();
    if (now >= deadline) break;
    const LineReply check = Converse(kCheck, std::min(deadline, now + limit.count()));
    if (check.status == LineReply::Status::kPortLost) {
      failure = check;
      return false;
    }
    if (check.status == LineReply::Status::kNoAnswer) {
      AddAside(setAside_, check.answer.text);
      break;
    }
    // In step once the OK was the AT's own and nothing but unsolicited codes followed it (that
    // wait is not cut short by the deadline).
    since = now_();
    if (!WaitQuiet(since, std::max(deadline, since + kSettle.count()))) {
      Lost(failure, "the port closed");
      return false;
    }
    const ModemAnswer behind = ClassifyAnswer(buffer_, lineErrors_, kCheck);
    if (OwnOk(check.answer) && behind.kind == AnswerKind::kNothing) {
      heldUnsolicited_.insert(heldUnsolicited_.end(), behind.unsolicited.begin(),
                              behind.unsolicited.end());
      buffer_.clear();
      lineErrors_ = 0;
      outOfStep_ = false;
      return true;
    }
    AddAside(setAside_, check.answer.text);
    since = 0;  // what follows is set aside once the line is quiet again
  }
  failure.status = LineReply::Status::kNoAnswer;
  failure.error =
      "the line is out of step after an unanswered command, and AT got no answer of "
      "its own; not sent";
  return false;
}

void ModemLine::OnCluster() {
  if (!port_->Active() || port_->NextClusterSize() < 0) return;
  lineErrors_ |= port_->NextClusterLineErrors();
  buffer_ += port_->ReadNextCluster();
  lastBytesMs_ = now_();
}

void ModemLine::OnError(const std::string& message, int noise) {
  if (noise != 0) return;
  portError_ = true;
  portMessage_ = message;
}

}  // namespace telmira::service
