// An SMS service that sends through a GSM modem on a serial port, with the project's own modem link
// (TDM1) and PDU codec: what makes a PC with a modem a relay device, where the system has no SMS
// service of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pdu/optimal_user_data.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"
#include "platform/sms_service.h"

namespace telmira {

// The platform services the modem link runs on. They must outlive the service.
struct ModemLink {
  platform::Files& files;
  platform::Clock& clock;
  platform::EventLoop& loop;
  platform::IniFile& ini;   // its INIT-MODEM section holds the modem's initialisation commands
  std::string programPath;  // Windows-1251; the port-error log is the program's path with ".log"
  std::function<std::unique_ptr<platform::SerialPort>()> makeSerialPort;
};

struct ModemSettings {
  std::string port;  // "COM5", or a device path where the system's serial port takes one
  std::int32_t speed = 115200;
};

// Every message is one SendSms of the modem link: the port is reopened, the initialisation
// commands, "AT+CMGF=0" and one "AT+CMGS" per part are sent. A message counts as taken (a message
// identifier other than 0) only when the modem accepted every part. The number must be a phone
// number (an optional "+", then digits); the destination's address type is international, so a
// number without "+" goes out as an international one. The link waits on the calling thread.
// Fails when the port settings cannot be applied.
platform::Result<std::unique_ptr<platform::SmsService>> MakeModemSmsService(
    ModemLink link, const ModemSettings& settings);

}  // namespace telmira
