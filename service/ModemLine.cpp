#include "service/ModemLine.h"

#include <algorithm>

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
  if (port_->Active()) port_->Send(bytes);
}

LineReply ModemLine::Exchange(std::string_view command, std::chrono::milliseconds limit) {
  LineReply reply;
  if (!port_->Active() || portError_) {
    reply.status = LineReply::Status::kPortLost;
    reply.error = portMessage_.empty() ? "the port is closed" : portMessage_;
    return reply;
  }
  // Bytes left behind the previous answer's final code stay: they came before this command.
  const std::int64_t start = now_();
  const std::int64_t deadline = start + limit.count();
  lastBytesMs_ = start;
  port_->Send(command);
  for (;;) {
    loop_.ProcessMessages();
    if (portError_ || !port_->Active()) {
      reply.status = LineReply::Status::kPortLost;
      reply.error = portMessage_.empty() ? "the port closed" : portMessage_;
      return reply;
    }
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
