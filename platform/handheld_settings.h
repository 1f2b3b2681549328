// Platform layer: the settings of the relay server's system, outside the program itself (portable
// interface, no system header).
#pragma once

#include <string>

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
};

// Fails with a message naming the setting when GANTREL_LISTEN is not a dotted decimal IPv4 address.
Result<HandheldSettings> ReadHandheldSettings();

}  // namespace telmira::platform
