// Platform layer: the settings of the relay server's system, outside the program itself (portable
// interface, no system header).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/decimal.h"
#include "platform/result.h"
#include "platform/tcp.h"

namespace telmira::platform {

struct HandheldSettings {
  // Where the relay server listens. The handheld listens on every local IPv4 address; the Linux
  // relay on 127.0.0.1 unless GANTREL_LISTEN names another address (0.0.0.0: every address), since
  // the protocol has no login.
  Ipv4Address listenAddress = kAnyIpv4Address;
  // The device's ANSI code page that request bytes are read in: GANTREL_CODEPAGE, "1251" unless
  // set.
  std::string ansiCodePage = "1251";
  // How long a connection may take to deliver its request: GANTREL_REQUEST_TIMEOUT, whole seconds
  // 1..86400; the relay server's own limit unless set.
  std::optional<std::chrono::seconds> requestTimeLimit;
};

// The value of a time-limit setting in whole seconds, 1..86400 (a day); nothing when it is not one.
inline std::optional<std::chrono::seconds> ParseTimeLimitSeconds(std::string_view text) {
  auto value = ParseDecimal(text, 1, 86400);
  if (!value) return std::nullopt;
  return std::chrono::seconds(*value);
}

// Fails with a message naming the setting when GANTREL_LISTEN is not a dotted decimal IPv4 address
// or GANTREL_REQUEST_TIMEOUT is not a number of seconds 1..86400.
Result<HandheldSettings> ReadHandheldSettings();

}  // namespace telmira::platform
