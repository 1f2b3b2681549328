// Platform layer, POSIX: the relay server's settings from the environment. Only environment reads
// live here.
#include "platform/handheld_settings.h"

#include <cerrno>
#include <cstdlib>

namespace telmira::platform {

Result<HandheldSettings> ReadHandheldSettings() {
  HandheldSettings settings;
  // The relay has no login: it is reachable from this machine only until the user says otherwise.
  settings.listenAddress = Ipv4Address{{127, 0, 0, 1}};
  if (const char* listen = std::getenv("GANTREL_LISTEN"); listen != nullptr && *listen != '\0') {
    const auto address = ParseIpv4Address(listen);
    if (!address) {
      return SysError{
          EINVAL, std::string("GANTREL_LISTEN is not a dotted decimal IPv4 address: ") + listen};
    }
    settings.listenAddress = *address;
  }
  if (const char* codePage = std::getenv("GANTREL_CODEPAGE");
      codePage != nullptr && *codePage != '\0') {
    settings.ansiCodePage = codePage;
  }
  if (const char* limit = std::getenv("GANTREL_REQUEST_TIMEOUT");
      limit != nullptr && *limit != '\0') {
    settings.requestTimeLimit = ParseTimeLimitSeconds(limit);
    if (!settings.requestTimeLimit) {
      return SysError{
          EINVAL,
          std::string("GANTREL_REQUEST_TIMEOUT must be whole seconds 1..86400, not ") + limit};
    }
  }
  return settings;
}

}  // namespace telmira::platform
