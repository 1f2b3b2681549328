// Platform layer: the main thread's message loop (portable interface, no system header).
#pragma once

#include <cstdint>
#include <functional>

namespace telmira::platform {

// The application frame's message pump. All program logic runs on the main thread; other threads
// (the serial port's worker) hand work to it with Post, and that work runs only where the logic
// processes messages: inside its wait loops and while a message box is open.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs, on the calling main thread, every message posted so far and every timer that is due.
  virtual void ProcessMessages() = 0;

  // True once the application is terminating (SIGINT or SIGTERM, or RequestTermination). Every wait
  // loop of the program ends when it sees this.
  virtual bool Terminating() const = 0;
  // `signal` is the signal number that asked for it (SIGINT 2, SIGTERM 15), 0 when the program did.
  virtual void RequestTermination(int signal = 0) = 0;
  // The signal that made the application terminating, 0 when none did.
  virtual int TerminationSignal() const = 0;

  // Sleeps the calling thread. Messages that arrive meanwhile wait for the next ProcessMessages;
  // termination cuts the sleep short.
  virtual void Sleep(std::uint32_t milliseconds) = 0;

  // Sleeps until a message is posted, the time has passed or the application is terminating;
  // true when a message is waiting. Processes nothing itself. This default sleeps the whole time
  // and says false, which is correct, only slower to notice a message.
  virtual bool WaitForMessages(std::uint32_t milliseconds) {
    Sleep(milliseconds);
    return false;
  }

  // Thread-safe: queues a message for the main thread.
  virtual void Post(std::function<void()> message) = 0;

  // A repeating timer, like the frame's timer component: it fires every `intervalMs` milliseconds,
  // only inside ProcessMessages. An interval of 0 never fires. Returns an id for StopTimer.
  virtual int StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) = 0;
  virtual void StopTimer(int id) = 0;

  // The absolute time limit, for when the main thread is blocked where no timer can fire (a file
  // that never answers, a plug-in that never returns). `intervalMs` from now plus a grace of
  // kDeadlineGraceMs, a thread of its own ends the process with the code last given to
  // SetDeadlineExitCode (0 until then), unless the process has ended before. 0 disarms it; each
  // call replaces the one before. Implementations without threads may ignore it.
  static constexpr std::uint32_t kDeadlineGraceMs = 1000;
  virtual void ArmDeadline(std::uint32_t intervalMs) { (void)intervalMs; }
  virtual void SetDeadlineExitCode(int code) { (void)code; }
};

}  // namespace telmira::platform

#include <memory>

namespace telmira::platform {

// The system's event loop for the main thread. With `handleTerminationSignals`, an interrupt or a
// termination request of the operating system (SIGINT, SIGTERM; Ctrl-C, Ctrl-Break) makes the
// application terminating instead of killing it; when the main thread has not ended the process
// kSignalGraceMs later (it is blocked), the process ends with 128 + the signal's number.
inline constexpr std::uint32_t kSignalGraceMs = 2000;
std::unique_ptr<EventLoop> MakeSystemEventLoop(bool handleTerminationSignals);

}  // namespace telmira::platform
