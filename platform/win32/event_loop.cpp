// Win32 implementation of the main thread's event loop: the thread's message queue carries the
// posted work and the thread timers (the watchdog), pumped with PeekMessage, TranslateMessage and
// DispatchMessage wherever the program waits.
//
// No window: the first window of a process needs the desktop, and where there is none (a service,
// Wine without a display) its creation tries to start one, which costs the process tens to
// hundreds of milliseconds before anything else happens. A timer with a procedure still fires in
// the modal loop of a message box, which dispatches its WM_TIMER; the work posted then is run at
// the next ProcessMessages, which runs the queue whether or not its wake-up came.
#include "platform/event_loop.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "platform/deadline_watch.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

// Posted to the thread when work is queued; ProcessMessages runs the queue.
constexpr UINT kRunPosted = WM_APP + 1;

class WindowsEventLoop;
std::atomic<WindowsEventLoop*> g_consoleLoop{nullptr};

// The loops' thread timers by the system's timer id (timers of every loop of the process).
struct TimerOwner {
  WindowsEventLoop* loop;
  int id;
};
std::mutex g_timersMutex;
std::map<UINT_PTR, TimerOwner> g_timers;

class WindowsEventLoop final : public EventLoop {
 public:
  explicit WindowsEventLoop(bool handleTerminationSignals) {
    terminated_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The thread's message queue exists from the first look at it; posts from other threads need
    // it.
    thread_ = ::GetCurrentThreadId();
    MSG message{};
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (handleTerminationSignals) {
      g_consoleLoop = this;
      ::SetConsoleCtrlHandler(&WindowsEventLoop::ConsoleControl, TRUE);
    }
  }

  ~WindowsEventLoop() override {
    deadline_.Stop();
    if (g_consoleLoop == this) {
      ::SetConsoleCtrlHandler(&WindowsEventLoop::ConsoleControl, FALSE);
      g_consoleLoop = nullptr;
    }
    for (const auto& entry : timers_) {
      ::KillTimer(nullptr, entry.second.system);
      std::lock_guard lock(g_timersMutex);
      g_timers.erase(entry.second.system);
    }
  }

  void ProcessMessages() override {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        RequestTermination(0);
        continue;
      }
      if (message.hwnd == nullptr && message.message == kRunPosted) {
        RunPosted();
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // Work whose wake-up was taken by another message loop (a box's) is not left waiting.
    RunPosted();
  }

  bool Terminating() const override { return terminating_.load(); }

  int TerminationSignal() const override { return terminationSignal_.load(); }

  void RequestTermination(int signal) override {
    if (signal != 0) terminationSignal_ = signal;
    terminating_ = true;
    ::SetEvent(terminated_.get());
  }

  void Sleep(std::uint32_t milliseconds) override {
    if (terminating_) return;
    ::WaitForSingleObject(terminated_.get(), milliseconds);
  }

  bool WaitForMessages(std::uint32_t milliseconds) override {
    if (terminating_) return HasPosted();
    // Posted work arrives as a posted thread message, so the queue's state wakes the wait.
    HANDLE terminated = terminated_.get();
    const DWORD woken =
        ::MsgWaitForMultipleObjects(1, &terminated, FALSE, milliseconds, QS_ALLINPUT);
    return woken == WAIT_OBJECT_0 + 1 || HasPosted();
  }

  void Post(std::function<void()> message) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = queue_.empty();
      queue_.push_back(std::move(message));
    }
    if (wake) ::PostThreadMessageW(thread_, kRunPosted, 0, 0);
  }

  int StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override {
    const int id = nextTimerId_++;
    if (intervalMs == 0) return id;  // like the frame's timer: an interval of 0 never fires
    // A thread timer: WM_TIMER is only generated while the thread takes messages from its queue,
    // so the watchdog fires inside wait loops and message boxes and nowhere else.
    const UINT_PTR system = ::SetTimer(nullptr, 0, intervalMs, &WindowsEventLoop::TimerProc);
    if (system == 0) return id;
    timers_[id] = Timer{system, std::move(onTimer)};
    std::lock_guard lock(g_timersMutex);
    g_timers[system] = TimerOwner{this, id};
    return id;
  }

  void StopTimer(int id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    ::KillTimer(nullptr, it->second.system);
    {
      std::lock_guard lock(g_timersMutex);
      g_timers.erase(it->second.system);
    }
    timers_.erase(it);
  }

  void ArmDeadline(std::uint32_t intervalMs) override { deadline_.Arm(intervalMs); }

  void SetDeadlineExitCode(int code) override { deadline_.SetExitCode(code); }

 private:
  static VOID CALLBACK TimerProc(HWND, UINT, UINT_PTR system, DWORD) {
    TimerOwner owner{};
    {
      std::lock_guard lock(g_timersMutex);
      auto it = g_timers.find(system);
      if (it == g_timers.end()) return;
      owner = it->second;
    }
    owner.loop->FireTimer(owner.id);
  }

  // Ctrl-C and Ctrl-Break of a console the program was started from, the console's closing, the
  // user's logoff and the system's shutdown: the same as SIGINT and SIGTERM on POSIX.
  static BOOL WINAPI ConsoleControl(DWORD event) {
    WindowsEventLoop* loop = g_consoleLoop;
    if (loop == nullptr) return FALSE;
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 15;
    loop->RequestTermination(signal);
    // The handler runs on a thread of its own: when the main thread is blocked and has not ended
    // the process by then, the process ends here, as on POSIX.
    ::Sleep(kSignalGraceMs);
    ::ExitProcess(static_cast<UINT>(128 + signal));
  }

  static void ExitNow(int code) { ::ExitProcess(static_cast<UINT>(code)); }

  bool HasPosted() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }

  void RunPosted() {
    std::deque<std::function<void()>> messages;
    {
      std::lock_guard lock(mutex_);
      messages.swap(queue_);
    }
    for (auto& message : messages) message();
  }

  void FireTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // The handler may stop the timer (or end the process): call a copy.
    auto handler = it->second.onTimer;
    deadline_.SetInTimerHandler(true);
    handler();
    deadline_.SetInTimerHandler(false);
  }

  struct Timer {
    UINT_PTR system;  // the id SetTimer gave
    std::function<void()> onTimer;
  };

  DWORD thread_ = 0;
  win32::UniqueHandle terminated_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> terminating_{false};
  std::atomic<int> terminationSignal_{0};
  std::map<int, Timer> timers_;
  int nextTimerId_ = 1;

  DeadlineWatch deadline_{&WindowsEventLoop::ExitNow};
};

}  // namespace

std::unique_ptr<EventLoop> MakeSystemEventLoop(bool handleTerminationSignals) {
  return std::make_unique<WindowsEventLoop>(handleTerminationSignals);
}

}  // namespace telmira::platform
