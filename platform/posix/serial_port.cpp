// POSIX implementation of the serial port (termios): one worker thread per open port gathers
// received bytes into clusters and runs the asynchronous writes; results reach the main thread only
// through EventLoop::Post.
//
// Line errors are found with PARMRK (and INPCK, which Linux needs before it marks framing errors
// even without parity): the line discipline then sends a byte received with a framing or parity
// error as 0xFF 0x00 <byte>, a break as 0xFF 0x00 0x00, and a real 0xFF as 0xFF 0xFF. The reader
// undoes the marking, so the cluster text holds the bytes as they came from the line, and tags the
// cluster with the flags below. This ties each error to the bytes around it, which the interrupt
// counters (TIOCGICOUNT) cannot do, and works on every tty, pseudo-terminals included.
#include "platform/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/posix/line_marks.h"
#include "platform/posix/port_map.h"
#include "platform/serial_clusters.h"

namespace telmira::platform {
namespace {

using serial::ClusterAssembler;
using serial::kPlaceOpen;
using serial::kPlaceRead;
using serial::kPlaceWrite;
using serial::MainSide;

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 4096;

std::string ErrnoText(int code) { return std::system_category().message(code); }

// The termios constant of a speed; none for speeds the system cannot set.
std::optional<speed_t> SpeedConstant(std::uint32_t baud) {
  struct Row {
    std::uint32_t baud;
    speed_t constant;
  };
  static constexpr Row kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Row& row : kSpeeds) {
    if (row.baud == baud) return row.constant;
  }
  return std::nullopt;
}

// One open port: the descriptor and its worker thread.
class Session {
 public:
  Session(int fd, EventLoop& loop, std::weak_ptr<MainSide> main, std::uint64_t generation,
          const SerialSettings& settings)
      : fd_(fd),
        loop_(loop),
        main_(std::move(main)),
        generation_(generation),
        settings_(settings),
        clusters_(settings, [this](serial::Cluster cluster) {
          serial::PostCluster(loop_, main_, generation_, std::move(cluster));
        }) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker_ = std::thread([this] { Run(); });
  }

  ~Session() {
    stop_ = true;
    Wake();
    worker_.join();
    close(wakeFd_);
  }

  int fd() const { return fd_; }

  // False when the previous write still runs; the bytes are not taken then.
  bool StartWrite(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (writing_) return false;
    writing_ = true;
    pendingWrite_.assign(bytes);
    Wake();
    return true;
  }

 private:
  void Wake() {
    std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void PostError(int place, int code, std::string message, int noise) {
    serial::PostError(loop_, main_, generation_, place, code, std::move(message), noise);
  }

  // Takes the bytes of one read into clusters, with the line errors their marks carry.
  void Receive(const char* data, std::size_t size) {
    std::string bytes;
    const int flags = marks_.Feed(data, size, bytes);
    clusters_.Receive(bytes, flags);
  }

  void LineLost(int code, const std::string& what) {
    clusters_.Close();
    lineLost_ = true;
    PostError(kPlaceRead, code, what, 0);
  }

  void FinishWrite() {
    std::lock_guard lock(mutex_);
    writeBuffer_.clear();
    writeDue_.reset();
    writing_ = false;
  }

  void Run() {
    for (;;) {
      if (stop_) return;
      auto now = SteadyClock::now();
      int timeoutMs = -1;
      for (const auto& due : {clusters_.due(), writeDue_}) {
        if (!due) continue;
        auto left = std::chrono::ceil<milliseconds>(*due - now).count();
        if (left < 0) left = 0;
        if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
      }
      // Without a wake-up descriptor the worker looks for new writes and the stop every 20 ms.
      if (wakeFd_ < 0 && (timeoutMs < 0 || timeoutMs > 20)) timeoutMs = 20;
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, 0, 0}};
      if (!lineLost_) fds[1].events = static_cast<short>(POLLIN | (writeDue_ ? POLLOUT : 0));
      int ready = poll(fds, lineLost_ ? 1 : 2, timeoutMs);
      if (ready < 0 && errno != EINTR) {
        int code = errno;
        if (!lineLost_) LineLost(code, "Error reading Port (" + ErrnoText(code) + ")");
        usleep(20000);
        continue;
      }
      if (stop_) return;
      if (wakeFd_ < 0) TakePendingWrite();

      if (ready > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count;
        while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        TakePendingWrite();
      }
      if (ready > 0 && !lineLost_) {
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable(fds[1].revents);
        if (!lineLost_ && writeDue_ && (fds[1].revents & POLLOUT)) WriteSome();
      }

      now = SteadyClock::now();
      clusters_.CloseIfDue(now);
      if (writeDue_ && *writeDue_ <= now) {
        // Whatever did not leave in time is thrown away, as a purge of the output queue would.
        tcflush(fd_, TCOFLUSH);
        FinishWrite();
        PostError(kPlaceWrite, ETIMEDOUT, "Write timeout", 0);
      }
    }
  }

  void TakePendingWrite() {
    std::lock_guard lock(mutex_);
    if (!writing_ || writeDue_ || pendingWrite_.empty()) return;
    writeBuffer_.swap(pendingWrite_);
    pendingWrite_.clear();
    writeDue_ = SteadyClock::now() + milliseconds(settings_.writeTimeoutExtraMs) +
                characterTime_ * static_cast<long>(writeBuffer_.size());
    writeOffset_ = 0;
    if (lineLost_) {
      writeBuffer_.clear();
      writeDue_.reset();
      writing_ = false;
      PostError(kPlaceWrite, EIO, "Error writing Port (" + ErrnoText(EIO) + ")", 0);
    }
  }

  void ReadAvailable(short revents) {
    char buffer[kReadChunk];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        Receive(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buffer) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Nothing to read although the line reported a hang-up: the device is gone.
        if (revents & (POLLHUP | POLLERR)) LineLost(EIO, "Port disconnected (line hung up)");
        return;
      }
      // End of file or an error such as EIO: the device was unplugged or the other end closed.
      int code = n == 0 ? EIO : errno;
      LineLost(code, n == 0 ? std::string("Port disconnected (line hung up)")
                            : "Port disconnected (" + ErrnoText(code) + ")");
      return;
    }
  }

  void WriteSome() {
    while (writeOffset_ < writeBuffer_.size()) {
      ssize_t n =
          write(fd_, writeBuffer_.data() + writeOffset_, writeBuffer_.size() - writeOffset_);
      if (n > 0) {
        writeOffset_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      int code = n < 0 ? errno : EIO;
      FinishWrite();
      PostError(kPlaceWrite, code, "Error writing Port (" + ErrnoText(code) + ")", 0);
      return;
    }
    FinishWrite();
  }

  const int fd_;
  int wakeFd_ = -1;
  EventLoop& loop_;
  const std::weak_ptr<MainSide> main_;
  const std::uint64_t generation_;
  const SerialSettings settings_;
  const microseconds characterTime_ = serial::CharacterTime(settings_);
  std::atomic<bool> stop_{false};

  // Worker thread only.
  LineMarkDecoder marks_;
  ClusterAssembler clusters_;
  std::optional<SteadyClock::time_point> writeDue_;
  std::string writeBuffer_;
  std::size_t writeOffset_ = 0;
  bool lineLost_ = false;

  // Shared with the main thread.
  std::mutex mutex_;
  bool writing_ = false;
  std::string pendingWrite_;

  std::thread worker_;
};

// One program at a time on a port, as a Windows COM port is opened exclusively: an flock on a lock
// file named after the device (in /run/lock, else the temporary folder), taken before the device
// is opened, so a run that finds the port held never opens it (an open and close of a busy line
// would disturb the dialogue on it). Gives the lock's descriptor, -1 when no lock file can be made
// (the port is then used without one), or an error when another program holds the port.
Result<int> LockPort(const std::string& device) {
  // The device's real path, so that every name of one device (a link in /dev/serial/by-id, the
  // device node) takes the same lock.
  std::string name = device;
  if (char* real = realpath(device.c_str(), nullptr)) {
    name = real;
    free(real);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  struct stat st {};
  const std::string folder =
      stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/tmp";
  const std::string path = folder + "/telmira-port" + name + ".lock";
  int lock;
  do {
    // Read-only is enough for flock, so a lock file made by another user serves too.
    lock = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  } while (lock < 0 && errno == EINTR);
  if (lock < 0) return -1;
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    close(lock);
    if (code == EWOULDBLOCK) return SysError{EBUSY, device + " is in use by another program"};
    return -1;
  }
  return lock;
}

// Opens and sets up the device; the error text is what the user needs to fix it. `lock` receives
// the port's lock (LockPort), held while the device is open.
Result<int> OpenDevice(const SerialSettings& settings, int& lock) {
  Result<std::string> device = ResolvePortDevice(settings.commPort);
  if (!device) return device.error();
  Result<int> locked = LockPort(device.value());
  if (!locked) return locked.error();
  lock = locked.value();
  std::optional<speed_t> speed = SpeedConstant(settings.baudRate);
  if (!speed) {
    return SysError{EINVAL,
                    "the speed " + std::to_string(settings.baudRate) + " bit/s is not supported"};
  }
  int fd;
  do {
    fd = open(device.value().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int code = errno;
    return SysError{code, device.value() + ": " + ErrnoText(code)};
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    int code = errno;
    close(fd);
    return SysError{code, device.value() + " is not a serial port (" + ErrnoText(code) + ")"};
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  switch (settings.dataBits) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  if (settings.stopBits != 0) tio.c_cflag |= CSTOPB;
  // CLOCAL: a modem without carrier is still talked to; HUPCL: the last close drops DTR.
  tio.c_cflag |= CREAD | CLOCAL | HUPCL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | IGNPAR | ISTRIP);
  tio.c_iflag |= INPCK | PARMRK;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, *speed);
  cfsetospeed(&tio, *speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int code = errno;
    close(fd);
    return SysError{code, "cannot set up " + device.value() + " (" + ErrnoText(code) + ")"};
  }
  // Pseudo-terminals have no modem lines; raising them may fail there and that is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  // Nothing left over from an earlier user of the line counts as an answer.
  tcflush(fd, TCIOFLUSH);
  return fd;
}

class PosixSerialPort final : public serial::ClusteredSerialPort {
 public:
  explicit PosixSerialPort(EventLoop& loop) : ClusteredSerialPort(loop) {}

  ~PosixSerialPort() override { Close(); }

  void SetActive(bool active) override {
    if (active == Active()) return;
    if (!active) {
      Close();
      return;
    }
    NextGeneration();
    Result<int> fd = OpenDevice(main_->settings, portLock_);
    if (!fd) {
      ReleasePortLock();
      PostMainError(kPlaceOpen, fd.error().code,
                    "Error reopening Port (" + fd.error().message + ")", 0);
      return;
    }
    session_ =
        std::make_unique<Session>(fd.value(), loop_, main_, main_->generation, main_->settings);
  }

  bool Active() const override { return session_ != nullptr; }

  void Send(std::string_view bytes) override {
    if (bytes.empty()) return;
    if (!session_) {
      PostMainError(kPlaceWrite, EBADF, "Error writing Port (the port is not open)", 0);
      return;
    }
    if (!session_->StartWrite(bytes)) {
      PostMainError(kPlaceWrite, EBUSY, "Previous write still running; data dropped", 2);
    }
  }

  bool OpenFailureIsLasting(int place, int code) const override {
    if (place != kPlaceOpen) return false;
    return code == ENOENT || code == ENOTDIR || code == EACCES || code == EPERM || code == ENOTTY;
  }

  std::string ErrorAdvice(int place, int code) const override {
    if (place != kPlaceOpen) return code == EIO ? "was the modem unplugged?" : "";
    switch (code) {
      case EACCES:
      case EPERM:
        return "you may not open it: add your user to the group that owns it (usually dialout: "
               "sudo usermod -aG dialout $USER, then log in again)";
      case ENOENT:
      case ENODEV:
      case ENXIO:
        return "is the modem plugged in? ls /dev/serial/by-id lists the serial devices";
      case EBUSY:
        return "fuser -v shows who holds it";
      case ENOTTY:
        return "ls /dev/serial/by-id lists the serial devices";
      default:
        return "";  // the message says it all (an unsupported speed, say)
    }
  }

 private:
  void Close() {
    if (!session_) return;
    int fd = session_->fd();
    session_.reset();  // stops and joins the worker
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    tcflush(fd, TCIOFLUSH);
    close(fd);
    ReleasePortLock();
    NextGeneration();
  }

  void ReleasePortLock() {
    if (portLock_ >= 0) close(portLock_);
    portLock_ = -1;
  }

  std::unique_ptr<Session> session_;
  int portLock_ = -1;
};

}  // namespace

std::unique_ptr<SerialPort> MakeSystemSerialPort(EventLoop& loop) {
  return std::make_unique<PosixSerialPort>(loop);
}

}  // namespace telmira::platform
