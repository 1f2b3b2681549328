// The platform interface tests' hooks on POSIX: the null-modem line is a pair of pseudo-terminals
// joined in this process, the settings store a folder.
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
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

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

bool ThreadIsWaiting(std::uint64_t thread) {
  // The state in /proc: S is asleep, interruptibly, in the kernel.
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

std::string SettingsPlace(const ScratchFolder& scratch, const std::string& name) {
  return (scratch.path() / name).string();
}

}  // namespace telmira::testing
