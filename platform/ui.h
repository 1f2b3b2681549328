// Platform layer: what the user sees (portable interface, no system header).
#pragma once

#include <string>
#include <string_view>

namespace telmira::platform {

// Message boxes of a program without a window. Texts are Windows-1251 inside the program; the
// implementation converts them for the terminal. On Linux a box is a line (or lines) on standard
// output and nothing waits for a key.
class Ui {
 public:
  virtual ~Ui() = default;

  // The caption of every box.
  virtual void SetTitle(std::string_view cp1251Title) = 0;

  // The plain information box with one OK button.
  virtual void ShowMessage(std::string_view cp1251Text) = 0;

  // The modal message dialog of the plug-in interface: `kind` 0 warning, 1 error, 2 information,
  // 3 confirmation, 4 custom; `buttonSet` the button set code. Returns the code of the button
  // pressed (OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7, All 8, No to all 9,
  // Yes to all 10, Help 0).
  virtual int ShowDialog(std::string_view cp1251Text, int kind, int buttonSet) = 0;

  // A line for whoever started the program, apart from the boxes and whatever -Q says: why a run
  // did not send, and progress. On Linux a line on standard error, where cron and scripts look. A
  // program without a console has nowhere to put it and drops it (the default).
  virtual void ShowDiagnostic(std::string_view cp1251Line) { (void)cp1251Line; }

  // True when diagnostic lines reach a terminal, where someone may be watching the run.
  virtual bool DiagnosticsOnTerminal() { return false; }
};

}  // namespace telmira::platform

#include <memory>

#include "platform/event_loop.h"

namespace telmira::platform {

// The system's boxes: lines on standard output, converted to the terminal's charset. ShowDialog
// reads the answer from the terminal when standard input is one, else takes the safe default.
std::unique_ptr<Ui> MakeTerminalUi();

// The same, for a program with a message loop: while ShowDialog waits for the user's answer it
// processes `loop`'s messages every 100 ms (port events, the watchdog), and a terminating
// application ends the wait with the safe default.
std::unique_ptr<Ui> MakeTerminalUi(EventLoop& loop);

}  // namespace telmira::platform
