// Test helper: modemsim started in the background on its own pseudo-terminal, with its outbox,
// transcript and control FIFO in the test's temporary folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace telmira::testing {

class ModemsimProcess {
 public:
  ModemsimProcess(const std::filesystem::path& folder, const std::vector<std::string>& faults)
      : outbox_(folder / "outbox.jsonl"),
        transcript_(folder / "transcript.txt"),
        control_(folder / "control.fifo") {
    std::filesystem::create_directories(folder);
    std::vector<std::string> args = {"--outbox",           outbox_.string(), "--transcript",
                                     transcript_.string(), "--control",      control_.string()};
    args.insert(args.end(), faults.begin(), faults.end());
    process_ = std::make_unique<BackgroundProcess>(BuiltProgram("modemsim"), args);
    std::string out = process_->WaitForOutput("\n", std::chrono::seconds(10));
    device_ = out.substr(0, out.find('\n'));
  }

  // A failed case shows the modem's side of the dialogue (its transcript holds what it received
  // and what it answered), so a lost answer is told apart from one never sent.
  ~ModemsimProcess() {
    if (!::testing::Test::HasFailure()) return;
    const std::string transcript = ReadFile(transcript_);
    std::cerr << "--- modemsim transcript (" << device_ << ") of the failed case:\n"
              << (transcript.size() > 8000 ? "..." + transcript.substr(transcript.size() - 8000)
                                           : transcript)
              << "---\n";
  }

  // The slave side of its pseudo-terminal, as printed on its first line.
  const std::string& device() const { return device_; }
  const std::filesystem::path& outbox() const { return outbox_; }

  // The outbox lines of one kind ("sms" or "message").
  std::vector<std::string> Outbox(const std::string& kind = "sms") const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(outbox_));
    for (std::string line; std::getline(in, line);) {
      if (line.find("{\"kind\":\"" + kind + "\"") == 0) lines.push_back(line);
    }
    return lines;
  }

  // The commands the modem received, in order ("ATZ", "AT+CMGS=19", "PDU 0011...<^Z>").
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    std::istringstream in(ReadFile(transcript_));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("<- ", 0) == 0) commands.push_back(line.substr(3));
    }
    return commands;
  }

  // Waits until the transcript holds `text`.
  bool WaitForTranscript(const std::string& text,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (ReadFile(transcript_).find(text) != std::string::npos) return true;
      process_->WaitForOutput("\x01never", std::chrono::milliseconds(20));
    }
    return false;
  }

  // Writes one command to its control FIFO ("incoming +79161112233 hello"); true when written.
  bool Control(const std::string& line) const {
    int fd = open(control_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string bytes = line + "\n";
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
  }

  bool Running() { return process_->Running(); }

  // Ends it with SIGTERM (when it still runs) and gives its result.
  ProcessResult Stop() {
    process_->Signal(SIGTERM);
    return process_->Wait(std::chrono::seconds(10));
  }

 private:
  std::filesystem::path outbox_;
  std::filesystem::path transcript_;
  std::filesystem::path control_;
  std::unique_ptr<BackgroundProcess> process_;
  std::string device_;
};

}  // namespace telmira::testing
