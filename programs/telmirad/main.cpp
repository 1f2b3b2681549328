// telmirad: sends what the queue holds through a pool of modems, one worker per modem, until it is
// asked to stop (SIGTERM, SIGINT); SIGHUP reads the configuration file again. Logs go to standard
// error, one line per event (the journal adds the time when systemd runs it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_service.h"
#include "http/queue_over_queue.h"
#include "platform/commands.h"
#include "platform/event_loop.h"
#include "platform/http_server.h"
#include "platform/private_file.h"
#include "platform/serial_port.h"
#include "platform/service_process.h"
#include "queue/OpenQueue.h"
#include "service/ModemPool.h"
#include "service/ServiceConfig.h"
#include "telmira_version.h"

namespace {

using namespace telmira;

// Read when the command line gives neither --config nor --modem; LoadConfig makes that choice.
constexpr const char* kDefaultConfig = "/etc/telmira/telmirad.conf";

constexpr const char* kUsage =
    "Usage: telmirad [--config FILE] [--queue URL] [--modem DEVICE ...] [HTTP OPTIONS]\n"
    "       telmirad --check [--config FILE] [--queue URL] [--modem DEVICE ...]\n"
    "Sends the messages of the queue through a pool of modems, one worker per modem, until\n"
    "SIGTERM or SIGINT (each modem finishes the message it is sending); SIGHUP reads the\n"
    "configuration file again.\n"
    "  --config FILE   the configuration (default /etc/telmira/telmirad.conf when no --modem\n"
    "                  is given); see telmirad(8)\n"
    "  --queue URL     sqlite:PATH or postgresql://... (default: QUEUE of the configuration,\n"
    "                  else TELMIRA_QUEUE, else the user's own queue, as telmiractl's)\n"
    "  --modem DEVICE  a modem with the default settings (115200 bit/s, ATZ, ATE0); repeatable\n"
    "  --http [ADDRESS:]PORT  serve the HTTP API there (127.0.0.1 when no address)\n"
    "  --tls-cert FILE, --tls-key FILE  its certificate and key (PEM): HTTPS\n"
    "  --insecure-http plain HTTP on an address other hosts reach\n"
    "  --tokens FILE   the API's token file (default /var/lib/telmira/api-tokens)\n"
    "  --check         read the configuration, print the modems and end\n"
    "  --help, --version\n";

// What the command line gave, as ParseArguments left it. An empty optional means the option was
// absent, so LoadConfig keeps the file's value. main holds on to it because each SIGHUP runs
// LoadConfig with it again: options given at the start still win over the file after a reload.
struct CommandLine {
  std::optional<std::string> config;
  std::optional<std::string> queue;
  // Added after the modems of the configuration file, not in place of them.
  std::vector<std::string> modems;
  std::optional<std::string> http;
  std::optional<std::string> tlsCertificate;
  std::optional<std::string> tlsKey;
  std::optional<std::string> tokens;
  bool insecureHttp = false;
  bool check = false;
};

// Standard error, one whole line at a time from any thread. Outside the journal each line starts
// with the UTC time.
class Log {
 public:
  // systemd sets JOURNAL_STREAM for a service whose output goes to the journal. Its presence is
  // tested once, here, so lines do not change form while the program runs.
  Log() : stamped_(std::getenv("JOURNAL_STREAM") == nullptr) {}
  void Line(const std::string& text) {
    std::string line;
    if (stamped_) {
      const std::time_t now = std::time(nullptr);
      std::tm utc{};
      // This part runs before the lock is taken, so it uses gmtime_r with a local struct: the
      // buffer gmtime shares between threads could be overwritten by another caller.
      gmtime_r(&now, &utc);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
      line = stamp;
    }
    line += text;
    line += '\n';
    // The lock covers just the write and the flush. Since the stamp is taken earlier, two threads
    // may write their lines in the other order than their stamps.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  bool stamped_;
  std::mutex mutex_;
};

// Status 2 marks a wrong command line; main gives 1 when the configuration, the queue or the HTTP
// API fails at the start.
int Usage(const std::string& error) {
  std::fprintf(stderr, "telmirad: %s\n%s", error.c_str(), kUsage);
  return 2;
}

// Fills `out`; an error text for the user otherwise.
std::optional<std::string> ParseArguments(int argc, char** argv, CommandLine& out) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // The value after '=' if there was one, else the next word. Taking the next word moves i on,
    // which keeps the loop from reading it as an option of its own.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (name == "--config" || name == "--queue" || name == "--modem" || name == "--http" ||
        name == "--tls-cert" || name == "--tls-key" || name == "--tokens") {
      auto v = value();
      // "--queue=" is refused like a missing value, so an optional that is set in CommandLine
      // holds a non-empty string.
      if (!v || v->empty()) return name + " needs a value";
      // For the options that hold one value the last one given wins; --modem collects them all.
      if (name == "--config") out.config = *v;
      if (name == "--queue") out.queue = *v;
      if (name == "--modem") out.modems.push_back(*v);
      if (name == "--http") out.http = *v;
      if (name == "--tls-cert") out.tlsCertificate = *v;
      if (name == "--tls-key") out.tlsKey = *v;
      if (name == "--tokens") out.tokens = *v;
    } else if (name == "--check" && !inlineValue) {
      out.check = true;
    } else if (name == "--insecure-http" && !inlineValue) {
      out.insecureHttp = true;
    } else {
      // A flag given a value ends here as well, because the branches above ask for no inline
      // value: "--check=yes" is reported as "unknown argument --check".
      return "unknown argument " + name;
    }
  }
  return std::nullopt;
}

// The configuration file and the command line together; an error text otherwise.
std::optional<std::string> LoadConfig(const CommandLine& args, service::ServiceConfig& config) {
  // Everything is gathered in a local copy and moved to `config` at the very end, so an error on
  // the way leaves the caller's configuration untouched.
  service::ServiceConfig loaded;
  // Three cases: --config names the file; without it, any --modem makes the path empty and no file
  // is read; with neither, the default file is read and has to exist.
  const std::string path = args.config.value_or(args.modems.empty() ? kDefaultConfig : "");
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the configuration " + path;
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!service::ParseServiceConfig(text.str(), loaded, error)) return path + ": " + error;
  }
  for (const std::string& device : args.modems) {
    std::string error;
    if (!service::AddModem(loaded, service::ModemForDevice(device), error)) return error;
  }
  // The command line is laid over the file here. --insecure-http can turn the setting on but not
  // off, as a flag that is absent says nothing about the file's value.
  if (args.queue) loaded.queueUrl = *args.queue;
  if (args.http) loaded.httpListen = *args.http;
  if (args.tlsCertificate) loaded.httpTlsCertificate = *args.tlsCertificate;
  if (args.tlsKey) loaded.httpTlsKey = *args.tlsKey;
  if (args.tokens) loaded.httpTokens = *args.tokens;
  if (args.insecureHttp) loaded.httpInsecure = true;
  // Reached when neither --queue nor the file named a queue. An empty TELMIRA_QUEUE counts as
  // unset.
  if (loaded.queueUrl.empty()) {
    const char* fromEnvironment = std::getenv("TELMIRA_QUEUE");
    loaded.queueUrl = fromEnvironment != nullptr && *fromEnvironment != '\0'
                          ? std::string(fromEnvironment)
                          : queue::DefaultUserQueueUrl();
  }
  // Tested after both sources are merged, so a file without modem sections is accepted when
  // --modem supplies one.
  if (loaded.modems.empty()) {
    return "no modem: give --modem DEVICE or a [MODEM name] section in the configuration";
  }
  config = std::move(loaded);
  return std::nullopt;
}

// Steady time, which setting the system clock does not move. Its starting point is arbitrary, so
// only differences between two readings mean anything. The modem workers and the HTTP service both
// get it.
std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands the pool factories instead of finished objects: each call opens another queue connection,
// event loop, port or runner, as a Queue may be used by one thread at a time. The URL is captured
// by value because a reload passes that of a configuration which is gone at the end of the loop
// turn. The log is captured by reference and has to outlive the pool.
service::WorkerServices MakeServices(const std::string& queueUrl, Log& log) {
  service::WorkerServices services;
  services.openQueue = [queueUrl] { return queue::OpenQueue(queueUrl); };
  services.makeLoop = [] { return platform::MakeSystemEventLoop(false); };
  services.makePort = [](platform::EventLoop& loop) {
    return platform::MakeSystemSerialPort(loop);
  };
  services.monotonicMs = MonotonicMs;
  services.makeRunner = [] { return platform::MakeSystemCommandRunner(); };
  services.log = [&log](const std::string& line) { log.Line(line); };
  services.host = platform::HostName();
  // Host and process ID together, such as "host1/1234", tell apart two daemons on one host and
  // equal process IDs on two hosts that share a queue.
  services.process = services.host + "/" + std::to_string(platform::ProcessId());
  return services;
}

// Start and Differs both go through this function, so a reload compares settings built in the same
// way, the default token file included.
http::HttpSettings HttpSettingsOf(const service::ServiceConfig& config) {
  http::HttpSettings settings;
  settings.listen = config.httpListen;
  settings.tlsCertificate = config.httpTlsCertificate;
  settings.tlsKey = config.httpTlsKey;
  settings.insecure = config.httpInsecure;
  // With no token file configured, the default that HttpSettings carries stays in place.
  if (!config.httpTokens.empty()) settings.tokenFile = config.httpTokens;
  return settings;
}

// The HTTP API over the queue of the service, with its own connections to it.
class HttpSide {
 public:
  HttpSide(platform::PrivateFiles& files, Log& log) : files_(files), log_(log) {}
  ~HttpSide() { Stop(); }

  // Nothing when HTTP is off or listens; the reason otherwise (and it stays off).
  std::optional<std::string> Start(const service::ServiceConfig& config) {
    // Makes Start usable as a restart: the old listener gives up its address before the new one
    // asks for it, which matters when just the certificate changed. It also means that a failed
    // start leaves no HTTP at all.
    Stop();
    settings_ = HttpSettingsOf(config);
    queueUrl_ = config.queueUrl;
    if (settings_.listen.empty()) return std::nullopt;
    // The lambda gets a string of its own, so it does not depend on queueUrl_, which a later Start
    // overwrites.
    const std::string url = queueUrl_;
    access_ = std::make_unique<http::QueueAccessOverQueue>([url] { return queue::OpenQueue(url); });
    service_ = std::make_unique<http::HttpService>();
    http::HttpService::Parts parts;
    parts.server = platform::MakeHttpServer();
    parts.files = &files_;
    parts.monotonicMs = MonotonicMs;
    parts.log = [this](const std::string& line) { log_.Line("telmirad: " + line); };
    if (auto error = service_->Start(settings_, *access_, std::move(parts))) {
      // The service was given a reference to *access_, so it goes first.
      service_.reset();
      access_.reset();
      return "HTTP: " + *error;
    }
    return std::nullopt;
  }

  // True when `config` asks for another listener than the one running.
  bool Differs(const service::ServiceConfig& config) const {
    // The queue URL counts only while HTTP is wanted. If HTTP stays off and the queue alone
    // changes, this is false; once an address is configured, `listen` differs and Start picks up
    // the current URL.
    const http::HttpSettings next = HttpSettingsOf(config);
    return next.listen != settings_.listen || next.tlsCertificate != settings_.tlsCertificate ||
           next.tlsKey != settings_.tlsKey || next.insecure != settings_.insecure ||
           next.tokenFile != settings_.tokenFile ||
           (!next.listen.empty() && config.queueUrl != queueUrl_);
  }

  // Called by Start, by main and by the destructor, so it has to bear repeated calls: with no
  // service there is nothing to stop and nothing is logged. The service is stopped and freed
  // before the queue access it uses.
  void Stop() {
    if (service_) {
      service_->Stop();
      log_.Line("telmirad: HTTP: stopped");
    }
    service_.reset();
    access_.reset();
  }

 private:
  platform::PrivateFiles& files_;
  Log& log_;
  http::HttpSettings settings_;
  std::string queueUrl_;
  std::unique_ptr<http::QueueAccessOverQueue> access_;
  std::unique_ptr<http::HttpService> service_;
};

// Used by --check and the start-up log. A modem "m1" with one group and a limit gives "m1
// /dev/ttyUSB0 115200 bit/s, groups office, at most 10/min"; a rate of 0 leaves the limit out.
std::string Describe(const service::ModemConfig& modem) {
  std::string text = modem.name + " " + modem.port + " " + std::to_string(modem.speed) + " bit/s";
  if (!modem.groups.empty()) {
    text += ", groups";
    for (const std::string& group : modem.groups) text += " " + group;
  }
  if (modem.ratePerMinute > 0) text += ", at most " + std::to_string(modem.ratePerMinute) + "/min";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the sole argument; next to others, --help is an unknown argument to
  // ParseArguments.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::puts("telmirad " TELMIRA_VERSION_TEXT);
    return 0;
  }
  CommandLine args;
  if (auto error = ParseArguments(argc, argv, args)) return Usage(*error);
  service::ServiceConfig config;
  if (auto error = LoadConfig(args, config)) {
    std::fprintf(stderr, "telmirad: %s\n", error->c_str());
    return 1;
  }
  // Ends before the queue is opened or the pool is made, so it checks the configuration but not
  // whether the database or the modems answer.
  if (args.check) {
    std::printf("queue %s\n", service::RedactQueueUrl(config.queueUrl).c_str());
    for (const auto& modem : config.modems) std::printf("modem %s\n", Describe(modem).c_str());
    return 0;
  }
  // Before any thread starts, so that every thread leaves the signals to the main one.
  auto requests = platform::CatchServiceRequests();
  // Declared before the pool and the HTTP side, which keep references to it: locals are destroyed
  // in reverse order, so the log goes after both.
  Log log;
  // The queue is opened once here to refuse a wrong URL or a newer schema at once (and to create
  // the schema before the workers come); a database that cannot be reached yet is waited for by
  // the workers.
  try {
    // The returned queue is dropped at once; each worker opens its own. Of the error kinds only
    // kUnavailable lets the start go on, since the others would not pass by waiting for the
    // database.
    queue::OpenQueue(config.queueUrl);
  } catch (const queue::QueueError& error) {
    if (error.kind() != queue::QueueError::Kind::kUnavailable) {
      log.Line(std::string("telmirad: ") + error.what());
      return 1;
    }
    log.Line(std::string("telmirad: the queue is not reachable yet: ") + error.what());
  }
  log.Line("telmirad " TELMIRA_VERSION_TEXT " on " + service::RedactQueueUrl(config.queueUrl) +
           " with " + std::to_string(config.modems.size()) + " modem(s)");
  for (const auto& modem : config.modems) log.Line("modem " + Describe(modem));
  // Held by pointer because a reload that names another queue replaces the whole pool.
  auto pool = std::make_unique<service::ModemPool>(MakeServices(config.queueUrl, log));
  pool->Apply(config);
  auto files = platform::MakePrivateFiles();
  HttpSide httpSide(*files, log);
  // At the start an HTTP failure ends the program, after stopping the pool that Apply has already
  // set to work. On a reload the same failure is just logged and the modems carry on.
  if (auto error = httpSide.Start(config)) {
    log.Line("telmirad: " + *error);
    pool->Stop();
    return 1;
  }
  for (;;) {
    const platform::ServiceRequest request = requests->Wait(1000);
    // kNone means nothing was asked for yet. With kStop handled below, whatever remains is taken
    // as a request to reload.
    if (request == platform::ServiceRequest::kNone) continue;
    if (request == platform::ServiceRequest::kStop) {
      log.Line("telmirad: stopping (each modem finishes the message it is sending)");
      // The API goes first, so it takes no new requests while the modems finish.
      httpSide.Stop();
      pool->Stop();
      log.Line("telmirad: stopped");
      return 0;
    }
    service::ServiceConfig reloaded;
    if (auto error = LoadConfig(args, reloaded)) {
      log.Line("telmirad: reload refused, the configuration stays as it was: " + *error);
      continue;
    }
    // The workers open the queue through the URL fixed in MakeServices, so Apply cannot move them
    // to another one. The old pool is stopped before the new one exists, or two workers could want
    // the same serial port.
    if (reloaded.queueUrl != config.queueUrl) {
      log.Line("telmirad: reload: the queue is now " + service::RedactQueueUrl(reloaded.queueUrl));
      pool->Stop();
      pool = std::make_unique<service::ModemPool>(MakeServices(reloaded.queueUrl, log));
    }
    const auto change = pool->Apply(reloaded);
    // A listener whose settings did not change is left running, so reloading modem settings does
    // not interrupt the API.
    if (httpSide.Differs(reloaded)) {
      if (auto error = httpSide.Start(reloaded)) {
        log.Line("telmirad: reload: " + *error + "; the HTTP API is off");
      }
    }
    // Kept for the comparison of queue URLs at the next reload. It comes last because the move
    // empties `reloaded`, which the steps above still read.
    config = std::move(reloaded);
    log.Line("telmirad: reloaded: " + std::to_string(change.stopped) + " modem(s) stopped, " +
             std::to_string(change.started) + " started, " + std::to_string(pool->size()) +
             " running");
  }
}
