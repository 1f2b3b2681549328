#include "service/ModemPool.h"

#include <algorithm>

namespace telmira::service {

void ModemPool::StopAll(std::vector<Running>& workers) {
  // All are asked first, so they finish their dialogues side by side.
  for (Running& running : workers) running.worker->RequestStop();
  for (Running& running : workers) {
    if (running.thread.joinable()) running.thread.join();
  }
  workers.clear();
}

ModemPool::Change ModemPool::Apply(const ServiceConfig& config) {
  Change change;
  const WorkerTiming timing = TimingOf(config);
  std::vector<Running> keep, retire;
  for (Running& running : running_) {
    const bool wanted =
        running.timing == timing &&
        std::any_of(config.modems.begin(), config.modems.end(),
                    [&](const ModemConfig& modem) { return modem == running.worker->modem(); });
    (wanted ? keep : retire).push_back(std::move(running));
  }
  change.stopped = static_cast<int>(retire.size());
  StopAll(retire);
  running_ = std::move(keep);
  for (const ModemConfig& modem : config.modems) {
    const bool runs = std::any_of(running_.begin(), running_.end(), [&](const Running& running) {
      return running.worker->modem() == modem;
    });
    if (runs) continue;
    Running running;
    running.worker = std::make_unique<ModemWorker>(modem, timing, services_);
    running.timing = timing;
    ModemWorker* worker = running.worker.get();
    running.thread = std::thread([worker] { worker->Run(); });
    running_.push_back(std::move(running));
    ++change.started;
  }
  return change;
}

void ModemPool::Stop() { StopAll(running_); }

}  // namespace telmira::service
