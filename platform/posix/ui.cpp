// POSIX implementation of the program's message boxes: lines on standard output; diagnostic lines
// on standard error.
#include "platform/ui.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_buttons.h"
#include "platform/posix/system_text.h"

namespace telmira::platform {
namespace {

// Line ends of the program's texts (CR LF, or a lone CR) become the terminal's LF.
std::string ForTerminal(std::string_view cp1251) {
  std::string text;
  text.reserve(cp1251.size());
  for (std::size_t i = 0; i < cp1251.size(); ++i) {
    if (cp1251[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < cp1251.size() && cp1251[i + 1] == '\n') ++i;
    } else {
      text.push_back(cp1251[i]);
    }
  }
  return ToSystemText(text);
}

using Button = DialogButton<char>;

class TerminalUi final : public Ui {
 public:
  explicit TerminalUi(EventLoop* loop = nullptr) : loop_(loop) {
    // A box that cannot be shown is ignored, as any box's own failure is: when standard output is
    // a pipe whose reader has gone ("telmira ... | head -0"), the write fails with EPIPE instead of
    // SIGPIPE ending the run in the middle of the dialogue with an exit code scripts do not expect.
    signal(SIGPIPE, SIG_IGN);
  }

  void SetTitle(std::string_view cp1251Title) override { title_ = cp1251Title; }

  void ShowMessage(std::string_view cp1251Text) override {
    std::string text = ForTerminal(cp1251Text) + "\n";
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }

  void ShowDiagnostic(std::string_view cp1251Line) override {
    std::string text = ForTerminal(cp1251Line) + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
  }

  bool DiagnosticsOnTerminal() override { return isatty(STDERR_FILENO) == 1; }

  int ShowDialog(std::string_view cp1251Text, int kind, int buttonSet) override {
    static const char* const kKinds[] = {"Warning", "Error", "Information", "Confirmation", ""};
    std::vector<Button> buttons = ButtonsOf(buttonSet, DialogButtonName);
    std::string text;
    const char* kindName = (kind >= 0 && kind <= 4) ? kKinds[kind] : "";
    if (kindName[0] != '\0') text += std::string(kindName) + ": ";
    text += ForTerminal(cp1251Text) + "\n";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      text += "  " + std::to_string(i + 1) + ") " + buttons[i].name + "\n";
    }
    int answer = SafeDefault(buttons);
    bool ask = isatty(STDIN_FILENO) == 1;
    if (ask) text += "Choose 1-" + std::to_string(buttons.size()) + ": ";
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    if (!ask) return answer;
    std::string typed;
    for (;;) {
      // A dialog is a wait like any other: the program's messages (port events, the watchdog) are
      // processed while the user thinks, and a terminating application ends it.
      if (loop_ != nullptr) {
        loop_->ProcessMessages();
        if (loop_->Terminating()) return answer;
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      int ready = poll(&input, 1, loop_ != nullptr ? kPollMs : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return answer;
      if (ready == 0) continue;
      char buffer[256];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return answer;  // end of input
      typed.append(buffer, static_cast<std::size_t>(n));
      for (auto end = typed.find('\n'); end != std::string::npos; end = typed.find('\n')) {
        int choice = atoi(typed.substr(0, end).c_str());
        typed.erase(0, end + 1);
        if (choice >= 1 && static_cast<std::size_t>(choice) <= buttons.size())
          return buttons[choice - 1].code;
        fputs("Choose a number from the list: ", stdout);
        fflush(stdout);
      }
    }
  }

 private:
  static constexpr int kPollMs = 100;
  std::string title_;
  EventLoop* loop_;
};

}  // namespace

std::unique_ptr<Ui> MakeTerminalUi() { return std::make_unique<TerminalUi>(); }

std::unique_ptr<Ui> MakeTerminalUi(EventLoop& loop) { return std::make_unique<TerminalUi>(&loop); }

}  // namespace telmira::platform
