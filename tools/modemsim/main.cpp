// modemsim: a simulated GSM modem on a pseudo-terminal, for tests and for trying telmira without
// hardware. It holds a descriptor of the slave side itself, so the line stays up while telmira
// closes and reopens the port for every SMS.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modemsim/options.h"
#include "tools/modemsim/outbox.h"
#include "tools/modemsim/simulated_modem.h"

namespace telmira::modemsim {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string LocalTimeText() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Appends one line with a single write, so readers never see half a line.
void AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    std::cerr << "modemsim: cannot open " << path << ": " << strerror(errno) << "\n";
    return;
  }
  std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::cerr << "modemsim: cannot write " << path << ": " << strerror(errno) << "\n";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

struct Scheduled {
  SteadyClock::time_point at;
  Step step;
};

class PtyModem {
 public:
  explicit PtyModem(const CommandLine& options)
      : options_(options),
        modem_(options.modem, [] { return static_cast<std::int64_t>(time(nullptr)); }),
        byteTime_(options.baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / options.baud)
                                   : std::chrono::nanoseconds(0)) {}

  int Run() {
    if (!OpenPty()) return 1;
    if (!options_.control.empty() && !OpenControl()) return 1;
    Record();  // what was in the storage at start
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    // The first line of output is the device: whoever started us waits for it.
    std::cout << slavePath_ << std::endl;

    bool ending = false;
    while (!ending) {
      int timeoutMs = -1;
      auto wakeAt = [&](SteadyClock::time_point at) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at - SteadyClock::now()).count();
        int ms = static_cast<int>(std::max<long long>(0, left));
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      };
      if (!queue_.empty()) wakeAt(queue_.front().at);
      if (!arrivals_.empty()) wakeAt(arrivals_.begin()->first);
      if (!output_.empty() && (timeoutMs < 0 || timeoutMs > 20)) timeoutMs = 20;
      // Paced output: look again when the next byte has had its time on the line.
      if (!output_.empty() && byteTime_.count() > 0) timeoutMs = std::min(timeoutMs, 1);
      // Descriptors of -1 are left out by poll.
      pollfd fds[4] = {{signalFd, POLLIN, 0},
                       {master_, static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0},
                       {closeWatch_, POLLIN, 0},
                       {control_, POLLIN, 0}};
      int ready = poll(fds, 4, timeoutMs);
      if (ready < 0 && errno != EINTR) {
        std::cerr << "modemsim: poll: " << strerror(errno) << "\n";
        break;
      }
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        std::cerr << "modemsim: ending on a signal\n";
        break;
      }
      // The bytes first: what was written before the port closed reached the modem before DTR
      // dropped (a PDU sent just before the close still counts).
      if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadLine();
      if (ready > 0 && closeWatch_ >= 0 && (fds[2].revents & POLLIN)) ReadCloseEvents();
      if (ready > 0 && control_ >= 0 && (fds[3].revents & POLLIN)) ReadControl();
      FlushOutput();
      ending = RunDueSteps();
    }
    Finish();
    if (signalFd >= 0) close(signalFd);
    return 0;
  }

 private:
  bool OpenPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      std::cerr << "modemsim: cannot create a pseudo-terminal: " << strerror(errno) << "\n";
      return false;
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
      std::cerr << "modemsim: no pseudo-terminal name\n";
      return false;
    }
    slavePath_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Our own descriptor of the slave keeps the line from hanging up whenever the program under
    // test closes its port; raw mode stops the line discipline from echoing our answers back to us.
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      std::cerr << "modemsim: cannot open " << slavePath_ << ": " << strerror(errno) << "\n";
      return false;
    }
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // A pseudo-terminal has no DTR line; a close of the device by the program under test stands
    // for it. Without the watch the simulation still runs, only a close does not end the prompt.
    closeWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (closeWatch_ >= 0 &&
        inotify_add_watch(closeWatch_, slavePath_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      close(closeWatch_);
      closeWatch_ = -1;
    }
    return true;
  }

  // The FIFO is opened for reading and writing, so that it never reads as ended when a writer
  // closes it.
  bool OpenControl() {
    struct stat st {};
    if (stat(options_.control.c_str(), &st) == 0) {
      if (!S_ISFIFO(st.st_mode)) {
        std::cerr << "modemsim: " << options_.control << " exists and is no FIFO\n";
        return false;
      }
    } else if (mkfifo(options_.control.c_str(), 0600) != 0) {
      std::cerr << "modemsim: cannot make the FIFO " << options_.control << ": " << strerror(errno)
                << "\n";
      return false;
    } else {
      madeControl_ = true;
    }
    control_ = open(options_.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (control_ < 0) {
      std::cerr << "modemsim: cannot open " << options_.control << ": " << strerror(errno) << "\n";
      return false;
    }
    return true;
  }

  void ReadControl() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(control_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      controlLine_.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = controlLine_.find('\n')) != std::string::npos;) {
      const std::string line = controlLine_.substr(0, end);
      controlLine_.erase(0, end + 1);
      if (!line.empty()) Control(line);
    }
    // A line longer than any message needs is dropped rather than kept growing.
    if (controlLine_.size() > 65536) {
      std::cerr << "modemsim: control: a line of more than 64 KiB, dropped\n";
      controlLine_.clear();
    }
  }

  void Control(const std::string& line) {
    ControlCommand command;
    std::string error;
    AppendLine(options_.transcript, "<= " + line);
    if (options_.verbose) std::cerr << "<= " << line << "\n";
    if (!ParseControl(line, command, error)) {
      std::cerr << "modemsim: control: " << error << "\n";
      AppendLine(options_.transcript, "   (control refused: " + error + ")");
      return;
    }
    std::vector<std::string> pdus;
    switch (command.kind) {
      case ControlCommand::Kind::Incoming:
        pdus = modem_.IncomingPdus(command.sms);
        if (pdus.empty()) error = "the parts asked for are not parts of that message";
        break;
      case ControlCommand::Kind::Report:
        pdus = {modem_.ReportPdu(command.reference, command.number, command.status)};
        break;
      case ControlCommand::Kind::Pdu:
        pdus = {command.pduHex};
        break;
    }
    if (!error.empty()) {
      std::cerr << "modemsim: control: " << error << "\n";
      AppendLine(options_.transcript, "   (control refused: " + error + ")");
      return;
    }
    for (const std::string& pdu : pdus) Deliver(pdu);
  }

  void Deliver(const std::string& pdu) {
    std::vector<Step> steps = modem_.Arrive(pdu);
    Record();
    Schedule(steps, SteadyClock::now());
  }

  void ReadCloseEvents() {
    alignas(inotify_event) char buffer[4096];
    bool closed = false;
    for (;;) {
      ssize_t n = read(closeWatch_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      closed = true;
    }
    if (!closed) return;
    // Only the last close drops DTR (HUPCL): a program that opened the line and closed it again
    // while another kept it open (a run finding the port locked) ends nothing.
    // (Only a modem in the middle of something has anything to drop: the look through /proc
    // is spared otherwise.)
    if (!modem_.Typing() || OpenedElsewhere()) return;
    modem_.LineClosed();
    Record();
  }

  // Whether another process has the slave open.
  bool OpenedElsewhere() const {
    const std::string self = std::to_string(getpid());
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return false;
    bool found = false;
    while (dirent* process = readdir(processes)) {
      const std::string pid = process->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
        continue;
      }
      const std::string folder = "/proc/" + pid + "/fd";
      DIR* fds = opendir(folder.c_str());
      if (fds == nullptr) continue;
      while (dirent* fd = readdir(fds)) {
        char target[256];
        const std::string link = folder + "/" + fd->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slavePath_) {
          found = true;
          break;
        }
      }
      closedir(fds);
      if (found) break;
    }
    closedir(processes);
    return found;
  }

  void ReadLine() {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        std::vector<Step> steps =
            modem_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        Record();
        // At a real line speed the modem has the bytes only once they crossed the line.
        auto now = SteadyClock::now();
        inputDoneAt_ = std::max(inputDoneAt_, now) + byteTime_ * n;
        Schedule(steps, inputDoneAt_);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) {
        // No slave descriptor is open (ours was closed by a hang-up); wait for one.
        usleep(50000);
      }
      return;
    }
  }

  void Record() {
    for (const std::string& line : modem_.TakeTranscript()) {
      AppendLine(options_.transcript, line);
      if (options_.verbose) std::cerr << line << "\n";
    }
    for (const Submission& submission : modem_.TakeSubmissions()) {
      for (const std::string& line : outbox_.Add(submission, LocalTimeText()))
        AppendLine(options_.outbox, line);
    }
  }

  void Schedule(const std::vector<Step>& steps, SteadyClock::time_point now) {
    for (const Step& step : steps) {
      auto at = now + std::chrono::milliseconds(step.atMs);
      // The network's PDUs come when they come, past whatever the modem is doing.
      if (step.kind == Step::Kind::Arrive) {
        arrivals_.emplace(at, step.bytes);
        continue;
      }
      // The modem does one thing after the other: nothing overtakes what was scheduled before it.
      if (!queue_.empty() && at < queue_.back().at) at = queue_.back().at;
      queue_.push_back({at, step});
    }
  }

  // Runs the steps that are due; true when the simulation ends.
  bool RunDueSteps() {
    while (!arrivals_.empty() && arrivals_.begin()->first <= SteadyClock::now()) {
      const std::string pdu = arrivals_.begin()->second;
      arrivals_.erase(arrivals_.begin());
      Deliver(pdu);
    }
    while (!queue_.empty() && queue_.front().at <= SteadyClock::now()) {
      Step step = queue_.front().step;
      queue_.pop_front();
      switch (step.kind) {
        case Step::Kind::Write:
          // An idle line starts sending now; a busy one after what it still sends.
          if (output_.empty()) lineBusyUntil_ = std::max(lineBusyUntil_, SteadyClock::now());
          output_ += step.bytes;
          FlushOutput();
          break;
        case Step::Kind::HangUp:
          DrainOutput();
          std::cerr << "modemsim: hanging up\n";
          close(slave_);
          close(master_);
          slave_ = master_ = -1;
          return true;
        case Step::Kind::Exit:
          DrainOutput();
          std::cerr << "modemsim: " << *options_.modem.exitAfterSms << " SMS received, ending\n";
          return true;
        case Step::Kind::Arrive:
          break;  // kept apart by Schedule
      }
    }
    return false;
  }

  // Without pacing everything waiting goes at once; with it, the bytes whose 10 bits have passed.
  void FlushOutput() {
    while (!output_.empty() && master_ >= 0) {
      std::size_t allowed = output_.size();
      if (byteTime_.count() > 0) {
        auto now = SteadyClock::now();
        allowed = now <= lineBusyUntil_
                      ? 0
                      : std::min<std::size_t>(
                            allowed, static_cast<std::size_t>((now - lineBusyUntil_) / byteTime_));
        if (allowed == 0) return;
      }
      ssize_t n = write(master_, output_.data(), allowed);
      if (n > 0) lineBusyUntil_ += byteTime_ * n;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the line is full; poll tells when it takes more
      output_.erase(0, static_cast<std::size_t>(n));
    }
  }

  // Before the line goes away: give what is still waiting up to two seconds to leave and to be
  // read by the peer, since closing the master throws away what the slave side has not read yet.
  // Bytes just written may still be on their way into the slave's queue, where FIONREAD does not
  // see them yet, so the queue must stay empty for a while before it counts as read.
  void DrainOutput() {
    auto end = SteadyClock::now() + std::chrono::seconds(2);
    auto emptySince = SteadyClock::now();
    bool wasEmpty = false;
    while (SteadyClock::now() < end) {
      FlushOutput();
      int unread = 0;
      bool empty =
          output_.empty() && (slave_ < 0 || ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0);
      if (!empty) {
        wasEmpty = false;
      } else if (!wasEmpty) {
        wasEmpty = true;
        emptySince = SteadyClock::now();
      } else if (SteadyClock::now() - emptySince >= std::chrono::milliseconds(200)) {
        break;
      }
      usleep(10000);
    }
  }

  void Finish() {
    for (const std::string& line : outbox_.Incomplete(LocalTimeText()))
      AppendLine(options_.outbox, line);
    if (master_ >= 0) {
      DrainOutput();
      close(master_);
    }
    if (slave_ >= 0) close(slave_);
    if (closeWatch_ >= 0) close(closeWatch_);
    if (control_ >= 0) close(control_);
    if (madeControl_) unlink(options_.control.c_str());
  }

  const CommandLine& options_;
  SimulatedModem modem_;
  OutboxWriter outbox_;
  int master_ = -1;
  int slave_ = -1;
  int closeWatch_ = -1;  // inotify: the slave device closed by its other user
  int control_ = -1;     // the control FIFO
  bool madeControl_ = false;
  std::string controlLine_;
  std::multimap<SteadyClock::time_point, std::string> arrivals_;  // PDUs the network brings
  std::string slavePath_;
  std::string output_;
  std::deque<Scheduled> queue_;
  const std::chrono::nanoseconds byteTime_;  // 0: no pacing
  SteadyClock::time_point lineBusyUntil_{};  // the last byte sent has crossed the line by then
  SteadyClock::time_point inputDoneAt_{};    // the last byte received crossed the line by then
};

int Show(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "modemsim: cannot read " << path << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::cout << ShowOutbox(text.str());
  return 0;
}

}  // namespace
}  // namespace telmira::modemsim

int main(int argc, char** argv) {
  using namespace telmira::modemsim;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine options;
  std::string error;
  if (!ParseCommandLine(args, options, error)) {
    std::cerr << "modemsim: " << error << "\n\n" << kUsage;
    return 2;
  }
  switch (options.mode) {
    case CommandLine::Mode::Help:
      std::cout << kUsage;
      return 0;
    case CommandLine::Mode::Show:
      return Show(options.showFile);
    case CommandLine::Mode::Run:
      break;
  }
  PtyModem modem(options);
  return modem.Run();
}
