// The platform interface tests' hooks on POSIX: the null-modem line is a pair of pseudo-terminals
// joined in this process, the settings store a folder.
#include <memory>

#include "tests/platform/system_hooks.h"
#include "tests/support/null_modem.h"

namespace telmira::testing {

std::optional<SerialLine> NullModemLine() {
  // One line for the whole run, made at its first use.
  static const std::unique_ptr<NullModem> line = std::make_unique<NullModem>();
  return SerialLine{line->endA(), line->endB()};
}

std::string MissingSerialPort() { return "/dev/no-such-serial-device"; }

std::string SettingsPlace(const ScratchFolder& scratch, const std::string& name) {
  return (scratch.path() / name).string();
}

}  // namespace telmira::testing
