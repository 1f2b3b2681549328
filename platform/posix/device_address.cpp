// Platform layer, POSIX: where the relay client finds its device. Only environment reads live here.
#include "platform/device_address.h"

#include <cerrno>
#include <cstdlib>

#include "platform/tcp.h"

namespace telmira::platform {
namespace {

class EnvironmentDeviceAddress final : public DeviceAddressSource {
 public:
  Result<std::string> GetDeviceAddress() override {
    const char* value = std::getenv("SMSCNTR_DEVICE");
    if (value == nullptr || *value == '\0') {
      return SysError{ENOENT, "SMSCNTR_DEVICE is not set"};
    }
    const auto address = ParseIpv4Address(value);
    if (!address) {
      return SysError{EINVAL,
                      std::string("SMSCNTR_DEVICE is not a dotted decimal IPv4 address: ") + value};
    }
    return FormatIpv4Address(*address);
  }
};

}  // namespace

DeviceAddressSource& SystemDeviceAddressSource() {
  static EnvironmentDeviceAddress source;
  return source;
}

}  // namespace telmira::platform
