// Win32 implementation of the main thread's event loop: a message-only window whose queue carries
// the posted work and the window timers (the watchdog), pumped with PeekMessage, TranslateMessage
// and DispatchMessage wherever the program waits.
#include "platform/event_loop.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "platform/deadline_watch.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

// Posted to the window when work is queued; the window procedure runs the queue.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"TelmiraMessageWindow";

class WindowsEventLoop;
std::atomic<WindowsEventLoop*> g_consoleLoop{nullptr};

class WindowsEventLoop final : public EventLoop {
 public:
  explicit WindowsEventLoop(bool handleTerminationSignals) {
    terminated_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowsEventLoop::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when a second loop registers it again
    window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, this);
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
    for (const auto& entry : timers_) ::KillTimer(window_, static_cast<UINT_PTR>(entry.first));
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  void ProcessMessages() override {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        RequestTermination(0);
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // Work posted while the window was gone or before its first message is not left waiting.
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
    // Posted work arrives as a posted window message, so the queue's state wakes the wait.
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
    if (wake && window_ != nullptr) ::PostMessageW(window_, kRunPosted, 0, 0);
  }

  int StartTimer(std::uint32_t intervalMs, std::function<void()> onTimer) override {
    const int id = nextTimerId_++;
    if (intervalMs == 0) return id;  // like the frame's timer: an interval of 0 never fires
    timers_[id] = std::move(onTimer);
    // A window timer: WM_TIMER is only generated while the thread takes messages from its queue,
    // so the watchdog fires inside wait loops and message boxes and nowhere else.
    ::SetTimer(window_, static_cast<UINT_PTR>(id), intervalMs, nullptr);
    return id;
  }

  void StopTimer(int id) override {
    if (timers_.erase(id) != 0) ::KillTimer(window_, static_cast<UINT_PTR>(id));
  }

  void ArmDeadline(std::uint32_t intervalMs) override { deadline_.Arm(intervalMs); }

  void SetDeadlineExitCode(int code) override { deadline_.SetExitCode(code); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsEventLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case kRunPosted:
          self->RunPosted();
          return 0;
        case WM_TIMER:
          self->FireTimer(static_cast<int>(wParam));
          return 0;
        case WM_CLOSE:
          self->RequestTermination(0);
          return 0;
        case WM_QUERYENDSESSION:
          return TRUE;
        case WM_ENDSESSION:
          if (wParam) self->RequestTermination(0);
          return 0;
        default:
          break;
      }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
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
    auto handler = it->second;
    deadline_.SetInTimerHandler(true);
    handler();
    deadline_.SetInTimerHandler(false);
  }

  HWND window_ = nullptr;
  win32::UniqueHandle terminated_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> terminating_{false};
  std::atomic<int> terminationSignal_{0};
  std::map<int, std::function<void()>> timers_;
  int nextTimerId_ = 1;

  DeadlineWatch deadline_{&WindowsEventLoop::ExitNow};
};

}  // namespace

std::unique_ptr<EventLoop> MakeSystemEventLoop(bool handleTerminationSignals) {
  return std::make_unique<WindowsEventLoop>(handleTerminationSignals);
}

}  // namespace telmira::platform
