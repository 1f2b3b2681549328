// Platform layer, POSIX: where the relay client finds its device. Only environment reads and the
// resolver's host lookup live here.
#include "platform/device_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/tcp.h"

namespace telmira::platform {
namespace {

// A host name as RFC 1123 allows it: labels of letters, digits and hyphens, separated by dots.
// Anything else is refused before the resolver is asked, so no text of the setting reaches it
// unchecked.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t labelLength = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '.') {
      if (labelLength == 0 || name[i - 1] == '-') return false;
      labelLength = 0;
      continue;
    }
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && !(c == '-' && labelLength > 0)) return false;
    if (++labelLength > 63) return false;
  }
  return name.back() != '-';
}

// The first IPv4 address the resolver (/etc/hosts, then DNS) gives for `name`.
std::optional<Ipv4Address> ResolveIpv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::optional<Ipv4Address> address;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
    Ipv4Address result;
    std::memcpy(result.octets.data(), &ipv4.sin_addr.s_addr, 4);
    address = result;
    break;
  }
  freeaddrinfo(found);
  return address;
}

class EnvironmentDeviceAddress final : public DeviceAddressSource {
 public:
  Result<std::string> GetDeviceAddress() override {
    const char* value = std::getenv("SMSCNTR_DEVICE");
    if (value == nullptr || *value == '\0') {
      return SysError{ENOENT, "SMSCNTR_DEVICE is not set"};
    }
    if (const auto address = ParseIpv4Address(value)) return FormatIpv4Address(*address);
    if (!IsHostName(value)) {
      return SysError{
          EINVAL,
          std::string("SMSCNTR_DEVICE is neither an IPv4 address nor a host name: ") + value};
    }
    const auto resolved = ResolveIpv4(value);
    if (!resolved) {
      return SysError{ENOENT, std::string("SMSCNTR_DEVICE names no IPv4 host: ") + value};
    }
    return FormatIpv4Address(*resolved);
  }
};

}  // namespace

DeviceAddressSource& SystemDeviceAddressSource() {
  static EnvironmentDeviceAddress source;
  return source;
}

}  // namespace telmira::platform
