// Platform layer, Win32: the relay device's address from the PC's device connection service (its
// first device). Only the service's COM calls live here.
#include "platform/device_address.h"

#include <cstdio>

#include "platform/win32/device_connection.h"

namespace telmira::platform {
namespace {

using win32::CLSID_RAPI;
using win32::IID_IRAPIDesktop;
using win32::IRAPIDesktop;
using win32::IRAPIDevice;
using win32::IRAPIEnumDevices;
using win32::RAPI_CONNECTIONINFO;

// Releases whatever interface it was given, once.
template <typename Interface>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Interface** put() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

SysError ServiceError(HRESULT hr, const char* step) {
  char text[160];
  std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step, static_cast<unsigned long>(hr));
  return SysError{static_cast<int>(hr), text};
}

class ConnectionServiceAddress final : public DeviceAddressSource {
 public:
  // The calling thread has entered a COM apartment (the COM object does so before it asks).
  Result<std::string> GetDeviceAddress() override {
    Held<IRAPIDesktop> desktop;
    HRESULT hr = ::CoCreateInstance(CLSID_RAPI, nullptr, CLSCTX_INPROC_SERVER, IID_IRAPIDesktop,
                                    reinterpret_cast<void**>(desktop.put()));
    if (FAILED(hr)) return ServiceError(hr, "creating the device connection service");
    Held<IRAPIEnumDevices> devices;
    hr = desktop->EnumDevices(devices.put());
    if (FAILED(hr) || devices.get() == nullptr) return ServiceError(hr, "listing the devices");
    // Only the first device is ever used; S_FALSE or no pointer means none is connected.
    Held<IRAPIDevice> device;
    hr = devices->Next(device.put());
    if (hr != S_OK || device.get() == nullptr) {
      return ServiceError(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS),
                          "finding a connected device");
    }
    RAPI_CONNECTIONINFO info{};
    hr = device->GetConnectionInfo(&info);
    if (FAILED(hr)) return ServiceError(hr, "reading the device's connection");
    // A device without an IPv4 address cannot be reached: as if none were connected.
    if (info.ipaddr.ss_family != AF_INET) {
      return ServiceError(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "finding the device's IPv4 address");
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(&info.ipaddr);
    // Dotted decimal, bounded by the 260 characters of the address buffer.
    char text[260];
    std::snprintf(text, sizeof text, "%s", ::inet_ntoa(address->sin_addr));
    return std::string(text);
  }
};

}  // namespace

DeviceAddressSource& SystemDeviceAddressSource() {
  static ConnectionServiceAddress source;
  return source;
}

}  // namespace telmira::platform
