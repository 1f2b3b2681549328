// Platform layer: what a long-running service asks of its process (portable interface, no system
// header): the requests of the service manager (stop, reload) and who it is (host, process).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace telmira::platform {

enum class ServiceRequest {
  kNone,    // the time passed
  kStop,    // SIGTERM or SIGINT: finish what is in progress and end
  kReload,  // SIGHUP: read the configuration again
};

class ServiceRequests {
 public:
  virtual ~ServiceRequests() = default;
  // Waits up to `milliseconds` for the next request.
  virtual ServiceRequest Wait(std::uint32_t milliseconds) = 0;
};

// Takes the stop and reload requests away from their default actions, for every thread of the
// process: call it before the first thread starts.
std::unique_ptr<ServiceRequests> CatchServiceRequests();

// The host's name ("localhost" when the system gives none) and the process's id.
std::string HostName();
std::int64_t ProcessId();

}  // namespace telmira::platform
