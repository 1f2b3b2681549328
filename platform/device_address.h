// Platform layer: the IPv4 address of the relay device connected to the PC (portable interface,
// no system header).
#pragma once

#include <string>

#include "platform/result.h"

namespace telmira::platform {

class DeviceAddressSource {
 public:
  virtual ~DeviceAddressSource() = default;
  // The address in dotted decimal form, or a failure when no device is known.
  virtual Result<std::string> GetDeviceAddress() = 0;
};

// On Windows the PC's device connection service (its first device); on Linux the setting
// SMSCNTR_DEVICE, a dotted decimal IPv4 address or a host name (its first IPv4 address).
DeviceAddressSource& SystemDeviceAddressSource();

}  // namespace telmira::platform
