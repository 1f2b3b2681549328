// Test helper: telmirad run as a process over a queue given by its URL, with modemsim modems on
// pseudo-terminals, its configuration files and API token file in the test's folder, and the
// port its HTTP API listens on read from its log.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/modemsim_process.h"
#include "tests/support/process.h"

namespace telmira::testing {

class TelmiradRig {
 public:
  TelmiradRig(std::filesystem::path folder, std::string queueUrl);
  // Ends what still runs (StopAll).
  ~TelmiradRig();
  TelmiradRig(const TelmiradRig&) = delete;
  TelmiradRig& operator=(const TelmiradRig&) = delete;

  // A modemsim with its outbox and transcript in a folder of its own, named as its modem.
  ModemsimProcess& AddModem(const std::string& name, const std::vector<std::string>& faults = {});
  ModemsimProcess& modem(const std::string& name) { return *modems_.at(name); }

  // The configuration with the quick timing of the tests and `service` in [SERVICE], and a
  // [MODEM name] section for each of `names` (in `group` when one is given).
  std::string Config(const std::vector<std::string>& names, const std::string& service = "",
                     const std::string& group = "") const;
  // The [MODEM name] section of one added modem, with its further keys ("GROUP=a\n").
  std::string ModemSection(const std::string& name, const std::string& keys = "") const;

  // Starts telmirad on `config`, written to ConfigPath(n) for the n-th service (from 0), with
  // `args` behind its --config.
  BackgroundProcess& StartService(const std::string& config,
                                  const std::vector<std::string>& args = {});
  std::filesystem::path ConfigPath(std::size_t n) const;
  BackgroundProcess& service(std::size_t n) { return *services_.at(n); }
  // Starts telmirad with its HTTP API on a free port of 127.0.0.1 and the token file; the port,
  // or 0 when it did not say that it listens (then a failure of the test is recorded).
  int StartServiceWithApi(const std::string& config);

  // `telmiractl token add NAME RIGHTS` in `file` (the rig's token file when empty): the token.
  std::string AddToken(const std::string& name, const std::string& rights,
                       const std::string& file = "");
  void RevokeToken(const std::string& name);
  const std::string& tokenFile() const { return tokenFile_; }

  // Waits until `done` holds, reading what the services write meanwhile.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(90));

  // Ends every service that still runs with SIGTERM (one that does not end within 30 s is a
  // failure, and its process group is killed), then the modems.
  void StopAll();

 private:
  std::filesystem::path folder_;
  std::string queueUrl_;
  std::string tokenFile_;
  std::map<std::string, std::unique_ptr<ModemsimProcess>> modems_;
  std::vector<std::unique_ptr<BackgroundProcess>> services_;
};

// The port a service's HTTP API listens on, from its log; 0 when it did not say within 60 s.
// `nth` counts the listeners it started.
int ListeningPort(BackgroundProcess& service, int nth = 1);

// The text of every "sms" line of a modem's outbox, in order.
std::vector<std::string> OutboxTexts(const ModemsimProcess& modem);

}  // namespace telmira::testing
