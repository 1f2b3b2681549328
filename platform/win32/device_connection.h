// Win32 only: the interfaces of the PC's device connection service (the desktop remote API of
// mobile devices), declared from their published layout, as far as finding a device's address
// needs them. The service's object CLSID_RAPI gives IRAPIDesktop; a stand-in may serve the same.
#pragma once

#include "platform/win32/windows_api.h"
// clang-format off
#include <objbase.h>
// clang-format on

namespace telmira::platform::win32 {

// {35440327-1517-4B72-865E-3FFE8E97002F}
inline constexpr CLSID CLSID_RAPI = {
    0x35440327, 0x1517, 0x4B72, {0x86, 0x5E, 0x3F, 0xFE, 0x8E, 0x97, 0x00, 0x2F}};
// {DCBEB807-14D0-4CBD-926C-B991F4FD1B91}
inline constexpr IID IID_IRAPIDesktop = {
    0xDCBEB807, 0x14D0, 0x4CBD, {0x92, 0x6C, 0xB9, 0x91, 0xF4, 0xFD, 0x1B, 0x91}};
// {357A557C-B03F-4240-90D8-C6C71C659BF1}
inline constexpr IID IID_IRAPIEnumDevices = {
    0x357A557C, 0xB03F, 0x4240, {0x90, 0xD8, 0xC6, 0xC7, 0x1C, 0x65, 0x9B, 0xF1}};
// {8A0F1632-3905-4CA4-AEA4-7E094ECBB9A7}
inline constexpr IID IID_IRAPIDevice = {
    0x8A0F1632, 0x3905, 0x4CA4, {0xAE, 0xA4, 0x7E, 0x09, 0x4E, 0xCB, 0xB9, 0xA7}};

enum RAPI_DEVICESTATUS { RAPI_DEVICE_DISCONNECTED = 0, RAPI_DEVICE_CONNECTED = 1 };
enum RAPI_GETDEVICEOPCODE { RAPI_GETDEVICE_NONBLOCKING = 0, RAPI_GETDEVICE_BLOCKING = 1 };
enum RAPI_CONNECTIONTYPE {
  RAPI_CONNECTION_USB = 0,
  RAPI_CONNECTION_IR = 1,
  RAPI_CONNECTION_SERIAL = 2,
  RAPI_CONNECTION_NETWORK = 3,
};

struct RAPI_DEVICEINFO {
  GUID DeviceId;
  DWORD dwOsVersionMajor;
  DWORD dwOsVersionMinor;
  BSTR bstrName;
  BSTR bstrPlatform;
};

struct RAPI_CONNECTIONINFO {
  SOCKADDR_STORAGE ipaddr;      // the device's address
  SOCKADDR_STORAGE hostIpaddr;  // the PC's address on the link
  RAPI_CONNECTIONTYPE connectionType;
};

// Session calls are never made here: the pointer type is enough.
struct IRAPISession;
struct IRAPISink;

struct IRAPIDevice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectStat(RAPI_DEVICESTATUS* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(RAPI_DEVICEINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInfo(RAPI_CONNECTIONINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSession(IRAPISession** session) = 0;
};

struct IRAPIEnumDevices : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(IRAPIDevice** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IRAPIEnumDevices** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) = 0;
};

struct IRAPIDesktop : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE FindDevice(GUID* deviceId, RAPI_GETDEVICEOPCODE flags,
                                               IRAPIDevice** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDevices(IRAPIEnumDevices** devices) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IRAPISink* sink, DWORD_PTR* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnAdvise(DWORD_PTR context) = 0;
};

}  // namespace telmira::platform::win32
