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
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
#include <vector>

#include "platform/posix/line_marks.h"
#include "platform/posix/port_map.h"
#include "platform/serial_clusters.h"

namespace telmira::platform {
namespace {

using serial::kPlaceOpen;
using serial::kPlaceRead;
using serial::kPlaceWrite;
using serial::MainSide;

using SteadyClock = std::chrono::steady_clock;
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
class Session final : public serial::SessionCore {
 public:
  Session(int fd, EventLoop& loop, std::weak_ptr<MainSide> main, std::uint64_t generation,
          const SerialSettings& settings)
      : SessionCore(loop, std::move(main), generation, settings), fd_(fd) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker_ = std::thread([this] { Run(); });
  }

  ~Session() override {
    stop_ = true;
    Wake();
    worker_.join();
    close(wakeFd_);
  }

  int fd() const { return fd_; }

 private:
  void Wake() override {
    std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  SysError WriteOnALostLine() const override { return {EIO, ErrnoText(EIO)}; }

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
    FinishWriteLocked();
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
    if (TakePendingWriteLocked()) writeOffset_ = 0;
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

  // Worker thread only.
  LineMarkDecoder marks_;
  std::size_t writeOffset_ = 0;

  std::thread worker_;
};

// One program at a time on a port, as a Windows COM port is opened exclusively. The device itself
// is locked: an exclusive flock on the open descriptor (every name of the device is one inode) and
// TIOCEXCL, so no file elsewhere can break the lock or be planted to take it. Programs that keep
// to the UUCP convention (a file LCK..<device> in the lock folder holding the owner's process id)
// are respected, and the file is made for them while the port is open.
class UucpLock {
 public:
  UucpLock() = default;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;
  ~UucpLock() { Release(); }

  // Takes the lock for `device` (its real path). An error when a living process holds it; where
  // no lock file can be made (no lock folder, one the user may not write), the port goes on with
  // the device lock alone.
  Result<bool> Take(const std::string& device) {
    const std::string folder = Folder();
    if (folder.empty()) return false;
    std::vector<std::string> names = Names(device);
    for (const std::string& name : names) {
      const std::string path = folder + "/LCK.." + name;
      if (std::optional<pid_t> owner = LivingOwner(path)) {
        return SysError{EBUSY, device + " is in use by another program (process " +
                                   std::to_string(*owner) + ", lock file " + path + ")"};
      }
    }
    // The file appears whole or not at all: written under a name of our own, then linked.
    const std::string path = folder + "/LCK.." + names.front();
    const std::string temporary = folder + "/LTMP." + std::to_string(getpid());
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char text[16];
    const int length = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    close(fd);
    bool linked = false;
    int linkError = 0;
    if (written) {
      linked = link(temporary.c_str(), path.c_str()) == 0;
      if (!linked) linkError = errno;
    }
    if (linkError == EEXIST) {
      if (std::optional<pid_t> owner = LivingOwner(path)) {
        // Made by another program since it was looked at.
        unlink(temporary.c_str());
        return SysError{EBUSY, device + " is in use by another program (process " +
                                   std::to_string(*owner) + ", lock file " + path + ")"};
      }
      // A stale file (its process is gone), one this process left, or no lock file at all (a
      // folder planted at the name, which then stays and is passed by).
      if (unlink(path.c_str()) == 0) linked = link(temporary.c_str(), path.c_str()) == 0;
    }
    unlink(temporary.c_str());
    if (linked) path_ = path;
    return linked;
  }

  void Release() {
    if (path_.empty()) return;
    // Only the file that still names this process: another's is never removed.
    if (OwnerOf(path_) == getpid()) unlink(path_.c_str());
    path_.clear();
  }

 private:
  static std::string Folder() {
    struct stat st {};
    for (const char* folder : {"/var/lock", "/run/lock"}) {
      if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
    return {};
  }

  // The names the programs of the convention use: the path under /dev without its slashes
  // (/dev/pts/16 is pts16, /dev/ttyUSB0 ttyUSB0), and the last part alone where that differs.
  static std::vector<std::string> Names(const std::string& device) {
    std::string rest = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::string joined;
    for (char c : rest) {
      if (c != '/') joined.push_back(c);
    }
    std::vector<std::string> names = {joined};
    const std::string last = device.substr(device.rfind('/') + 1);
    if (!last.empty() && last != joined) names.push_back(last);
    return names;
  }

  // The process id a lock file names: ten digits and a line end (or the older four-byte binary
  // form); none for anything else, a folder or a link planted at the name included.
  static std::optional<pid_t> OwnerOf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    char text[32] = {};
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got == 4) {
      std::int32_t binary = 0;
      memcpy(&binary, text, sizeof binary);
      if (binary > 0) return static_cast<pid_t>(binary);
      return std::nullopt;
    }
    if (got <= 0) return std::nullopt;
    long pid = 0;
    int digits = 0;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        if (++digits > 9) return std::nullopt;
        pid = pid * 10 + (c - '0');
      } else if (c != ' ' && c != '\n' && c != '\r') {
        return std::nullopt;
      }
    }
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
  }

  // The owner of a lock file while that process lives (this process never holds a port against
  // itself).
  static std::optional<pid_t> LivingOwner(const std::string& path) {
    std::optional<pid_t> owner = OwnerOf(path);
    if (!owner || *owner == getpid()) return std::nullopt;
    if (kill(*owner, 0) == 0 || errno == EPERM) return owner;
    return std::nullopt;
  }

  std::string path_;
};

// Opens and sets up the device; the error text is what the user needs to fix it. `uucp` is the
// UUCP lock file taken for it, held while the device is open.
Result<int> OpenDevice(const SerialSettings& settings, UucpLock& uucp) {
  Result<std::string> resolved = ResolvePortDevice(settings.commPort);
  if (!resolved) return resolved.error();
  // The device's real path, so that every name of one device (a link in /dev/serial/by-id, the
  // device node) is one lock.
  std::string device = resolved.value();
  if (char* real = realpath(device.c_str(), nullptr)) {
    device = real;
    free(real);
  }
  std::optional<speed_t> speed = SpeedConstant(settings.baudRate);
  if (!speed) {
    return SysError{EINVAL,
                    "the speed " + std::to_string(settings.baudRate) + " bit/s is not supported"};
  }
  struct stat st {};
  if (stat(resolved.value().c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
    return SysError{ENOTTY, resolved.value() + " is not a serial port (" + ErrnoText(ENOTTY) + ")"};
  }
  // The lock file first, so that a port another program holds is never even opened.
  Result<bool> locked = uucp.Take(device);
  if (!locked) return locked.error();
  int fd;
  do {
    fd = open(resolved.value().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int code = errno;
    uucp.Release();
    if (code == EBUSY) return SysError{EBUSY, device + " is in use by another program"};
    return SysError{code, resolved.value() + ": " + ErrnoText(code)};
  }
  auto fail = [&](SysError error) {
    ioctl(fd, TIOCNXCL);
    close(fd);
    uucp.Release();
    return error;
  };
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code == EWOULDBLOCK) return fail({EBUSY, device + " is in use by another program"});
    // A device without flock support is used with TIOCEXCL and the lock file alone.
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    int code = errno;
    return fail({code, resolved.value() + " is not a serial port (" + ErrnoText(code) + ")"});
  }
  // Further opens of the line fail with EBUSY (for everyone but root) while it is ours.
  ioctl(fd, TIOCEXCL);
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
    return fail({code, "cannot set up " + resolved.value() + " (" + ErrnoText(code) + ")"});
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
  explicit PosixSerialPort(EventLoop& loop) : ClusteredSerialPort(loop, {EBADF, EBUSY}) {}

  ~PosixSerialPort() override { Close(); }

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
  Result<std::unique_ptr<serial::PortSession>> OpenSession() override {
    Result<int> fd = OpenDevice(main_->settings, uucp_);
    if (!fd) return fd.error();
    return std::unique_ptr<serial::PortSession>(
        std::make_unique<Session>(fd.value(), loop_, main_, main_->generation, main_->settings));
  }

  void EndSession(std::unique_ptr<serial::PortSession> session) override {
    int fd = static_cast<Session&>(*session).fd();
    session.reset();  // stops and joins the worker
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    tcflush(fd, TCIOFLUSH);
    ioctl(fd, TIOCNXCL);
    close(fd);  // ends the flock too
    uucp_.Release();
  }

  UucpLock uucp_;
};

}  // namespace

std::unique_ptr<SerialPort> MakeSystemSerialPort(EventLoop& loop) {
  return std::make_unique<PosixSerialPort>(loop);
}

}  // namespace telmira::platform
