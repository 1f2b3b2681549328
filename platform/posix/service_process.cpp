// Platform layer, POSIX: the signals of a service (sigtimedwait on SIGTERM, SIGINT, SIGHUP blocked
// in every thread), the host's name and the process id.
#include "platform/service_process.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace telmira::platform {
namespace {

class PosixServiceRequests final : public ServiceRequests {
 public:
  PosixServiceRequests() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  ServiceRequest Wait(std::uint32_t milliseconds) override {
    timespec timeout{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1'000'000L};
    for (;;) {
      const int signal = sigtimedwait(&set_, nullptr, &timeout);
      if (signal == SIGHUP) return ServiceRequest::kReload;
      if (signal == SIGTERM || signal == SIGINT) return ServiceRequest::kStop;
      // EINTR: another signal came; the time left is not known, so the wait ends early.
      return ServiceRequest::kNone;
    }
  }

 private:
  sigset_t set_;
};

}  // namespace

std::unique_ptr<ServiceRequests> CatchServiceRequests() {
  return std::make_unique<PosixServiceRequests>();
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::int64_t ProcessId() { return static_cast<std::int64_t>(getpid()); }

}  // namespace telmira::platform
