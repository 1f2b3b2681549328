// Platform layer, Win32 on a PC: which service the PC's SMS API sends through, from the
// environment. Only environment calls live here.
#include "platform/decimal.h"
#include "platform/win32/environment.h"
#include "platform/win32/pc_sms.h"

namespace telmira::platform {

Result<PcSmsSettings> ReadPcSmsSettings() {
  PcSmsSettings settings;
  const auto spool = win32::EnvironmentText(L"GANTREL_SMS_SPOOL");
  const auto modem = win32::EnvironmentText(L"GANTREL_SMS_MODEM");
  const auto speed = win32::EnvironmentText(L"GANTREL_SMS_SPEED");
  if (win32::EnvironmentText(L"GANTREL_SMS_COMMAND")) {
    return SysError{ERROR_INVALID_PARAMETER,
                    "GANTREL_SMS_COMMAND is a Linux service: on Windows set GANTREL_SMS_SPOOL or "
                    "GANTREL_SMS_MODEM"};
  }
  if (spool && modem) {
    return SysError{ERROR_INVALID_PARAMETER,
                    "set only one of GANTREL_SMS_SPOOL and GANTREL_SMS_MODEM"};
  }
  if (speed) {
    auto value = ParseDecimal(*speed, 1, 4000000);
    if (!value) {
      return SysError{ERROR_INVALID_PARAMETER,
                      "GANTREL_SMS_SPEED must be a speed in bit/s, not " + *speed};
    }
    settings.modemSpeed = static_cast<std::int32_t>(*value);
  }
  if (spool) {
    settings.kind = PcSmsSettings::Kind::Spool;
    settings.spoolPath = *spool;
  } else if (modem) {
    settings.kind = PcSmsSettings::Kind::Modem;
    // Port names are ASCII ("COM5"); the modem link holds them as Windows-1251.
    const std::u16string wide = Utf8ToUtf16(*modem);
    settings.modemPort = win32::Cp1251FromWide(std::wstring(wide.begin(), wide.end()));
  }
  return settings;
}

}  // namespace telmira::platform
