// Platform layer, Win32: the relay server's settings from the environment, as on Linux. Only
// environment and code page calls live here. (Windows CE has no environment: a build for the
// handheld keeps the defaults.)
#include "platform/handheld_settings.h"

#include "platform/win32/environment.h"

namespace telmira::platform {

Result<HandheldSettings> ReadHandheldSettings() {
  HandheldSettings settings;
#if defined(_WIN32_WCE)
  // The handheld listens on every local address: its only link is the device connection to the PC.
  settings.listenAddress = kAnyIpv4Address;
#else
  // On a PC the relay has no login: it is reachable from this machine only until GANTREL_LISTEN
  // says otherwise, as on Linux.
  settings.listenAddress = Ipv4Address{{127, 0, 0, 1}};
#endif
  // The device's own ANSI code page reads the request bytes, as the handheld's conversion does,
  // where it is one the relay knows; otherwise Windows-1251.
  const UINT systemCodePage = ::GetACP();
  if (systemCodePage == 1251 || systemCodePage == 1252) {
    settings.ansiCodePage = std::to_string(systemCodePage);
  }
  if (const auto listen = win32::EnvironmentText(L"GANTREL_LISTEN")) {
    const auto address = ParseIpv4Address(*listen);
    if (!address) {
      return SysError{ERROR_INVALID_PARAMETER,
                      "GANTREL_LISTEN is not a dotted decimal IPv4 address: " + *listen};
    }
    settings.listenAddress = *address;
  }
  if (const auto codePage = win32::EnvironmentText(L"GANTREL_CODEPAGE")) {
    settings.ansiCodePage = *codePage;
  }
  if (const auto limit = win32::EnvironmentText(L"GANTREL_REQUEST_TIMEOUT")) {
    settings.requestTimeLimit = ParseTimeLimitSeconds(*limit);
    if (!settings.requestTimeLimit) {
      return SysError{ERROR_INVALID_PARAMETER,
                      "GANTREL_REQUEST_TIMEOUT must be whole seconds 1..86400, not " + *limit};
    }
  }
  return settings;
}

}  // namespace telmira::platform
