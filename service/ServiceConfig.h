// The configuration of telmirad: the queue, the timing of the pool and one section per modem, read
// from an INI file (/etc/telmira/telmirad.conf for the service) and from the command line.
//
//   [SERVICE]
//   QUEUE=sqlite:/var/lib/telmira/queue.db
//   ANSWERTIMEOUT=60        seconds a modem may take to answer one command
//   CHECKINTERVAL=60        seconds between the health checks (AT, AT+CSQ, AT+CREG?)
//   RESTFIRST=5             seconds of the first rest of a failing modem, doubled each time ...
//   RESTLONGEST=300         ... up to this
//   POLL=5                  seconds between looks at the queue when no wake-up came
//   LEASE=60                seconds a claimed row stays the worker's without a renewal; after
//                           a crash its rows go back (or become unknown) when the lease ends
//   REPORT=no               yes: ask for a delivery report on every message
//   INBOXPOLL=10            seconds between reads of a modem's received messages when it
//                           announced none (default twice POLL)
//   PARTTIMEOUT=3600        seconds the parts of a long received message wait for the rest
//   HOOK=/usr/local/bin/on-sms words   a command run for each received message and report,
//                           its fields in the environment (inbound/EventHook.h); none: off
//   HTTP=127.0.0.1:8080     the HTTP API's [ADDRESS:]PORT (127.0.0.1 when no address); none: off
//   TLSCERT=/etc/...pem     its certificate and key (PEM), both or neither
//   TLSKEY=/etc/...pem
//   INSECUREHTTP=no         yes: plain HTTP on an address other hosts reach
//   TOKENS=/var/lib/telmira/api-tokens   the API's token file
//
//   [MODEM gsm1]            one section per modem; the name is what the queue records
//   PORT=/dev/serial/by-id/usb-...-if00
//   SPEED=115200
//   SMSC=+79168999100       the SMS centre (AT+CSCA and the PDU), empty: the modem's own
//   RATE=20                 messages per minute at most, 0: no limit
//   GROUP=alerts            the groups it serves, comma-separated; it also takes rows of no group
//
//   [INIT-MODEM gsm1]       its initialisation commands in order (default ATZ, ATE0)
//   1=ATZ
//   2=ATE0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmira::service {

struct ModemConfig {
  std::string name;
  std::string port;
  std::uint32_t speed = 115200;
  std::vector<std::string> initCommands = {"ATZ", "ATE0"};
  std::string smsc;
  int ratePerMinute = 0;
  std::vector<std::string> groups;

  bool operator==(const ModemConfig&) const = default;
};

// The timing of the pool's modem workers and what each does with every message: as [SERVICE]
// gives it, and (TimingOf in ModemWorker.h) as a worker runs with it.
struct PoolTiming {
  std::chrono::milliseconds answerTimeout{60'000};
  std::chrono::milliseconds checkInterval{60'000};
  std::chrono::milliseconds restFirst{5'000};
  std::chrono::milliseconds restLongest{300'000};
  std::chrono::milliseconds poll{5'000};
  std::chrono::milliseconds lease{60'000};
  std::chrono::milliseconds inboxPoll{0};  // 0 in the configuration: twice `poll`
  std::chrono::milliseconds partTimeout{3'600'000};
  bool report = false;            // a delivery report for every message, whatever its row asks
  std::vector<std::string> hook;  // the event hook's command and its words; empty: none

  bool operator==(const PoolTiming&) const = default;
};

struct ServiceConfig {
  std::string queueUrl;  // empty: the service's default
  PoolTiming timing;
  // The HTTP API; off while `httpListen` is empty. An empty `httpTokens` is the service's own
  // token file.
  std::string httpListen;
  std::string httpTlsCertificate;
  std::string httpTlsKey;
  bool httpInsecure = false;
  std::string httpTokens;
  std::vector<ModemConfig> modems;

  bool operator==(const ServiceConfig&) const = default;
};

// Reads the INI text. Every value that is not what its key takes is an error naming the section
// and the key ("[MODEM gsm1] SPEED: 11520x is not a speed"); so are a modem without PORT and two
// modems of one name or one port. Errors leave `config` as it was.
bool ParseServiceConfig(std::string_view iniText, ServiceConfig& config, std::string& error);

// A modem given on the command line by its device: named after the device's last path element
// ("ttyUSB0"), with the default settings.
ModemConfig ModemForDevice(std::string_view device);

// Adds a modem, refusing a name or a port the configuration already has.
bool AddModem(ServiceConfig& config, ModemConfig modem, std::string& error);

}  // namespace telmira::service

namespace telmira::service {

// A queue URL as the log may show it: the password of "postgresql://user:secret@host/db" and of a
// "password=" parameter replaced by "***".
std::string RedactQueueUrl(std::string_view url);

}  // namespace telmira::service
