/*
 * Runs telmirad processes against simulated modems for a test, with every file in one folder.
 * Modems come first: AddModem starts a simulator whose device path Config and ModemSection put
 * into the configuration text, StartService writes that text to a file and launches the program on
 * it, and ListeningPort reads the API's port back from the service's error output. The rig owns
 * both kinds of process until StopAll, which ends the services before the modems.
 */
#include "tests/support/telmirad_rig.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

namespace telmira::testing {

using std::chrono::milliseconds;
using std::chrono::seconds;

TelmiradRig::TelmiradRig(std::filesystem::path folder, std::string queueUrl)
    : folder_(std::move(folder)),
      queueUrl_(std::move(queueUrl)),
      tokenFile_((folder_ / "api-tokens").string()) {}

TelmiradRig::~TelmiradRig() { StopAll(); }

ModemsimProcess& TelmiradRig::AddModem(const std::string& name,
                                       const std::vector<std::string>& faults) {
  std::filesystem::create_directories(folder_ / name);
  // Adding a name twice starts the new simulator before the old one is destroyed by the
  // assignment; references to the old one then dangle.
  auto& modem = modems_[name];
  modem = std::make_unique<ModemsimProcess>(folder_ / name, faults);
  return *modem;
}

std::string TelmiradRig::Config(const std::vector<std::string>& names, const std::string& service,
                                const std::string& group) const {
  // `service` lands directly behind the last [SERVICE] key and in front of the first [MODEM]
  // header, so it must consist of whole lines, each with its newline.
  std::string text = "[SERVICE]\nQUEUE=" + queueUrl_ +
                     "\nANSWERTIMEOUT=2\nRESTFIRST=1\nRESTLONGEST=2\nPOLL=1\nLEASE=3\n" + service;
  for (const std::string& name : names) {
    text += ModemSection(name, group.empty() ? "" : "GROUP=" + group + "\n");
  }
  return text;
}

std::string TelmiradRig::ModemSection(const std::string& name, const std::string& keys) const {
  // at() throws for a name that AddModem has not been given, so modems must be added before their
  // configuration is built.
  return "[MODEM " + name + "]\nPORT=" + modems_.at(name)->device() + "\n" + keys;
}

std::filesystem::path TelmiradRig::ConfigPath(std::size_t n) const {
  return folder_ / ("telmirad" + std::to_string(n) + ".conf");
}

BackgroundProcess& TelmiradRig::StartService(const std::string& config,
                                             const std::vector<std::string>& args) {
  // The count is taken before the new service is stored, so the first gets telmirad0.conf; after
  // StopAll the numbering starts at 0 again.
  const auto path = ConfigPath(services_.size());
  WriteFile(path, config);
  std::vector<std::string> all = {"--config", path.string()};
  all.insert(all.end(), args.begin(), args.end());
  services_.push_back(std::make_unique<BackgroundProcess>(BuiltProgram("telmirad"), all));
  return *services_.back();
}

int TelmiradRig::StartServiceWithApi(const std::string& config) {
  BackgroundProcess& service =
      StartService(config, {"--http", "127.0.0.1:0", "--tokens", tokenFile_});
  const int port = ListeningPort(service);
  EXPECT_GT(port, 0) << "telmirad did not say where its API listens:\n"
                     << service.WaitForError("\x01never", milliseconds(0));
  return port;
}

std::string TelmiradRig::AddToken(const std::string& name, const std::string& rights,
                                  const std::string& file) {
  const auto added =
      RunProcess(BuiltProgram("telmiractl"),
                 {"token", "add", name, rights, "--tokens", file.empty() ? tokenFile_ : file});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  // The token is the first line of the output; without a newline the whole output is returned.
  return added.out.substr(0, added.out.find('\n'));
}

void TelmiradRig::RevokeToken(const std::string& name) {
  const auto revoked =
      RunProcess(BuiltProgram("telmiractl"), {"token", "revoke", name, "--tokens", tokenFile_});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
}

bool TelmiradRig::WaitFor(const std::function<bool()>& done, milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    for (auto& service : services_) {
      // Each running service adds up to 10 ms to a round, on top of the sleep: with two, `done` is
      // asked about every 40 ms.
      if (service->Running()) service->WaitForOutput("\x01never", milliseconds(10));
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  // One last look catches a condition that came true during the final sleep.
  return done();
}

void TelmiradRig::StopAll() {
  // Everything started here has ended: a service still running at the end failed the test.
  for (auto& service : services_) {
    if (!service->Running()) continue;
    service->Signal(SIGTERM);
    const auto result = service->Wait(seconds(30));
    EXPECT_FALSE(result.timedOut) << result.err;
  }
  // Emptying the lists lets a test call StopAll itself and the destructor repeat it with nothing
  // left to do.
  services_.clear();
  for (auto& [name, modem] : modems_) modem->Stop();
  modems_.clear();
}

int ListeningPort(BackgroundProcess& service, int nth) {
  const std::string marker = "listening on http://127.0.0.1:";
  const auto end = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const std::string err = service.WaitForError("\x01never", milliseconds(50));
    std::size_t at = std::string::npos;
    for (int i = 0; i < nth; ++i) {
      // Each search resumes one character behind the previous hit: for nth = 2, a first hit at 100
      // continues from 101.
      at = err.find(marker, at == std::string::npos ? 0 : at + 1);
      if (at == std::string::npos) break;
    }
    if (at != std::string::npos) return std::atoi(err.c_str() + at + marker.size());
    // Asked only after the search, so a service that has ended gives 0 without using up the
    // minute.
    if (!service.Running()) break;
  }
  return 0;
}

std::vector<std::string> OutboxTexts(const ModemsimProcess& modem) {
  std::vector<std::string> texts;
  for (const std::string& line : modem.Outbox("sms")) {
    const std::string key = "\"text\":\"";
    auto start = line.find(key);
    if (start == std::string::npos) continue;
    start += key.size();
    texts.push_back(line.substr(start, line.find('"', start) - start));
  }
  return texts;
}

}  // namespace telmira::testing
