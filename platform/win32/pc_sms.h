// Platform layer, Windows only: the SMS API of a Windows PC, which has none of its own (an
// interface without a system header). The PC's SmsOpen, SmsSendMessage and SmsClose hand every
// message to the service the program installs here, so that the relay server sends through the same
// SMS API on a PC as on the handheld.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/sms_service.h"

namespace telmira::platform {

// The service behind the PC's SMS API, chosen by the environment:
//   GANTREL_SMS_SPOOL=FILE    every message is appended to FILE as one JSON line
//   GANTREL_SMS_MODEM=PORT    a GSM modem on the serial port PORT ("COM5")
//   GANTREL_SMS_SPEED=BAUD    the modem port's speed, default 115200
// With neither set there is no service, and SmsOpen fails.
struct PcSmsSettings {
  enum class Kind { None, Spool, Modem };
  Kind kind = Kind::None;
  std::string spoolPath;  // UTF-8
  std::string modemPort;  // Windows-1251, as the modem link holds port names
  std::int32_t modemSpeed = 115200;
};

// Fails with a message naming the setting when both services are set, the speed is not a number
// 1..4000000, or GANTREL_SMS_COMMAND (a Linux service) is set.
Result<PcSmsSettings> ReadPcSmsSettings();

// The spool service: one JSON line per message, as on Linux.
std::unique_ptr<SmsService> MakeSpoolSmsService(const std::string& utf8Path);

// The service the PC's SMS API uses from now on (none: SmsOpen fails). Call it before the relay
// server starts.
void InstallPcSmsService(std::unique_ptr<SmsService> service);

}  // namespace telmira::platform
