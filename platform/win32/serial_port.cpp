// Win32 implementation of the serial port (the communications API): one worker thread per open
// port runs every read and write of the overlapped handle, gathers received bytes into clusters
// and hands clusters and errors to the main thread through EventLoop::Post.
//
// The worker polls: an overlapped ReadFile with the read time-outs {MAXDWORD, 0, 0} returns at once
// with what the driver holds, and between empty reads the worker waits a few milliseconds for a
// new write or the stop. WaitCommEvent would wake it on the first byte, but under Wine it is
// cancelled at once on pseudo-terminals (the ports the tests use), and the polling works on every
// driver.
#include "platform/serial_port.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/serial_clusters.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

using serial::kPlaceOpen;
using serial::kPlaceRead;
using serial::kPlaceWrite;
using serial::MainSide;

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 8192;
constexpr DWORD kReadChunk = 4096;
// How long the worker waits between empty reads.
constexpr DWORD kIdlePollMs = 2;

// Line-error flags of a cluster: the communication error mask's own values (as on POSIX).
constexpr int kLineErrorFrame = CE_FRAME;
constexpr int kLineErrorBreak = CE_BREAK;

// "COM5" is opened as "\\.\COM5", which also reaches ports above COM9; a name that already is a
// device path is taken as it is.
std::wstring DevicePath(const std::string& port) {
  if (port.rfind("\\\\", 0) == 0) return win32::WideFromCp1251(port);
  return L"\\\\.\\" + win32::WideFromCp1251(port);
}

// One open port: the handle and its worker thread.
class Session final : public serial::SessionCore {
 public:
  Session(win32::UniqueHandle port, EventLoop& loop, std::weak_ptr<MainSide> main,
          std::uint64_t generation, const SerialSettings& settings)
      : SessionCore(loop, std::move(main), generation, settings), port_(std::move(port)) {
    wake_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    readDone_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    writeDone_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    worker_ = std::thread([this] { Run(); });
  }

  ~Session() override {
    stop_ = true;
    Wake();
    worker_.join();
  }

  HANDLE handle() const { return port_.get(); }

 private:
  void Wake() override { ::SetEvent(wake_.get()); }

  SysError WriteOnALostLine() const override {
    return {static_cast<int>(ERROR_GEN_FAILURE), win32::SystemMessage(ERROR_GEN_FAILURE)};
  }

  void LineLost(DWORD code) {
    clusters_.Close();
    lineLost_ = true;
    PostError(kPlaceRead, static_cast<int>(code),
              "Port disconnected (" + win32::SystemMessage(code) + ")", 0);
  }

  // The line errors the driver counted since the last look (framing, parity, break).
  int TakeLineErrors() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.get(), &errors, &status)) return 0;
    int flags = 0;
    if (errors & (CE_FRAME | CE_RXPARITY)) flags |= kLineErrorFrame;
    if (errors & CE_BREAK) flags |= kLineErrorBreak;
    return flags;
  }

  // One overlapped read of what the driver holds; returns the bytes read (0 for none).
  DWORD ReadAvailable(char* buffer) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = readDone_.get();
    ::ResetEvent(readDone_.get());
    DWORD got = 0;
    if (::ReadFile(port_.get(), buffer, kReadChunk, &got, &overlapped)) return got;
    DWORD code = ::GetLastError();
    if (code == ERROR_IO_PENDING) {
      // The read time-outs make it return at once; a driver that still keeps it is given a moment
      // and then cancelled, keeping whatever it has taken.
      if (::WaitForSingleObject(readDone_.get(), 20) != WAIT_OBJECT_0) ::CancelIo(port_.get());
      if (::GetOverlappedResult(port_.get(), &overlapped, &got, TRUE)) return got;
      code = ::GetLastError();
      if (code == ERROR_OPERATION_ABORTED) return got;
    }
    LineLost(code);
    return 0;
  }

  void TakePendingWrite() {
    std::lock_guard lock(mutex_);
    if (!TakePendingWriteLocked()) return;
    writeOverlapped_ = OVERLAPPED{};
    writeOverlapped_.hEvent = writeDone_.get();
    ::ResetEvent(writeDone_.get());
    if (!::WriteFile(port_.get(), writeBuffer_.data(), static_cast<DWORD>(writeBuffer_.size()),
                     nullptr, &writeOverlapped_)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_IO_PENDING) FailWriteLocked(code);
    }
  }

  void FailWriteLocked(DWORD code) {
    FinishWriteLocked();
    PostError(kPlaceWrite, static_cast<int>(code),
              "Error writing Port (" + win32::SystemMessage(code) + ")", 0);
  }

  // Waits for the write under way to complete, at most until its time is up.
  void AwaitWriteCompletion() {
    if (!writeDue_) return;
    const auto left = std::chrono::ceil<milliseconds>(*writeDue_ - SteadyClock::now()).count();
    if (left > 0) ::WaitForSingleObject(writeDone_.get(), static_cast<DWORD>(left));
  }

  // Looks at the write under way: finished, failed or out of time.
  void CheckWrite() {
    if (!writeDue_) return;
    DWORD written = 0;
    if (::GetOverlappedResult(port_.get(), &writeOverlapped_, &written, FALSE)) {
      std::lock_guard lock(mutex_);
      FinishWriteLocked();
      return;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_INCOMPLETE && code != ERROR_IO_PENDING) {
      std::lock_guard lock(mutex_);
      FailWriteLocked(code);
      return;
    }
    if (SteadyClock::now() < *writeDue_) return;
    // Whatever did not leave in time is thrown away, as a purge of the output queue does.
    ::CancelIo(port_.get());
    ::GetOverlappedResult(port_.get(), &writeOverlapped_, &written, TRUE);
    ::PurgeComm(port_.get(), PURGE_TXABORT | PURGE_TXCLEAR);
    std::lock_guard lock(mutex_);
    FinishWriteLocked();
    PostError(kPlaceWrite, WAIT_TIMEOUT, "Write timeout", 0);
  }

  void Run() {
    char buffer[kReadChunk];
    while (!stop_) {
      TakePendingWrite();
      DWORD got = lineLost_ ? 0 : ReadAvailable(buffer);
      int flags = lineLost_ ? 0 : TakeLineErrors();
      // Bytes that came while a write was under way are most likely its answer, and the program
      // sends its next command as soon as it has the answer: the write is seen finished first,
      // or that command would find it still running and be dropped. (Wine reports the write's
      // completion after the modem may already have answered.)
      if (got > 0) AwaitWriteCompletion();
      CheckWrite();
      if (got > 0 || flags != 0) clusters_.Receive(std::string_view(buffer, got), flags);
      clusters_.CloseIfDue(SteadyClock::now());
      // A full read may have left more behind: read again at once.
      if (got == kReadChunk) continue;
      HANDLE waits[2] = {wake_.get(), writeDone_.get()};
      ::WaitForMultipleObjects(writeDue_ ? 2 : 1, waits, FALSE, lineLost_ ? 20 : kIdlePollMs);
    }
    if (writeDue_) {
      DWORD written = 0;
      ::CancelIo(port_.get());
      ::GetOverlappedResult(port_.get(), &writeOverlapped_, &written, TRUE);
    }
  }

  win32::UniqueHandle port_;
  win32::UniqueHandle wake_;
  win32::UniqueHandle readDone_;
  win32::UniqueHandle writeDone_;

  // Worker thread only.
  OVERLAPPED writeOverlapped_{};

  std::thread worker_;
};

// Opens and sets up the device; the error text is what the user needs to fix it.
Result<win32::UniqueHandle> OpenDevice(const SerialSettings& settings) {
  const std::wstring path = DevicePath(settings.commPort);
  // No sharing: a port belongs to one program at a time.
  win32::UniqueHandle port(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port.valid()) {
    const DWORD code = ::GetLastError();
    return SysError{static_cast<int>(code), settings.commPort + ": " + win32::SystemMessage(code)};
  }
  auto failure = [&](const std::string& what) {
    const DWORD code = ::GetLastError();
    return SysError{static_cast<int>(code),
                    what + " " + settings.commPort + " (" + win32::SystemMessage(code) + ")"};
  };
  if (!::SetupComm(port.get(), kInputQueue, kOutputQueue)) {
    // Some virtual ports have fixed queues; the sizes are a wish.
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port.get(), &dcb)) return failure("cannot read the state of");
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
  dcb.StopBits = settings.stopBits == 0 ? ONESTOPBIT : TWOSTOPBITS;
  dcb.Parity = NOPARITY;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(port.get(), &dcb)) {
    // A driver that cannot drive the modem lines (USB and virtual ports often cannot) is asked
    // again without them.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!::SetCommState(port.get(), &dcb)) return failure("cannot set up");
  }
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // with 0 and 0 below: return at once with what is there
  if (!::SetCommTimeouts(port.get(), &timeouts)) return failure("cannot set the time-outs of");
  // Failing on ports without modem lines (pseudo-terminals under Wine): not an error.
  ::EscapeCommFunction(port.get(), SETDTR);
  ::EscapeCommFunction(port.get(), SETRTS);
  // Nothing left over from an earlier user of the line counts as an answer.
  ::PurgeComm(port.get(), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  return port;
}

class WindowsSerialPort final : public serial::ClusteredSerialPort {
 public:
  explicit WindowsSerialPort(EventLoop& loop)
      : ClusteredSerialPort(loop, {ERROR_INVALID_HANDLE, ERROR_BUSY}) {}

  ~WindowsSerialPort() override { Close(); }

  // Access denied is how Windows tells that another program holds the port: not lasting.
  bool OpenFailureIsLasting(int place, int code) const override {
    return place == kPlaceOpen && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
  }

 private:
  Result<std::unique_ptr<serial::PortSession>> OpenSession() override {
    Result<win32::UniqueHandle> port = OpenDevice(main_->settings);
    if (!port) return port.error();
    return std::unique_ptr<serial::PortSession>(std::make_unique<Session>(
        std::move(port.value()), loop_, main_, main_->generation, main_->settings));
  }

  void EndSession(std::unique_ptr<serial::PortSession> session) override {
    HANDLE port = static_cast<Session&>(*session).handle();
    // Dropping DTR tells the modem the session is over; then the worker stops and the handle
    // closes.
    ::EscapeCommFunction(port, CLRDTR);
    ::EscapeCommFunction(port, CLRRTS);
    session.reset();  // stops and joins the worker, then closes the handle
  }
};

}  // namespace

std::unique_ptr<SerialPort> MakeSystemSerialPort(EventLoop& loop) {
  return std::make_unique<WindowsSerialPort>(loop);
}

}  // namespace telmira::platform
