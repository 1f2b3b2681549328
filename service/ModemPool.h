// The pool: one worker thread per configured modem. A new configuration (a reload) stops the
// workers of modems that were removed or changed, each after the dialogue it is in, starts those
// of new or changed modems, and leaves the others running, so no work is lost on the way.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/ModemWorker.h"
#include "service/ServiceConfig.h"

namespace telmira::service {

class ModemPool {
 public:
  explicit ModemPool(WorkerServices services) : services_(std::move(services)) {}
  ~ModemPool() { Stop(); }
  ModemPool(const ModemPool&) = delete;
  ModemPool& operator=(const ModemPool&) = delete;

  // Brings the running workers in line with `config`; gives how many were stopped and started.
  struct Change {
    int stopped = 0;
    int started = 0;
  };
  Change Apply(const ServiceConfig& config);
  // Stops every worker, each after the dialogue it is in, and waits for them.
  void Stop();
  std::size_t size() const { return running_.size(); }

 private:
  struct Running {
    std::unique_ptr<ModemWorker> worker;
    WorkerTiming timing;
    std::thread thread;
  };
  static void StopAll(std::vector<Running>& workers);

  WorkerServices services_;
  std::vector<Running> running_;
};

}  // namespace telmira::service
