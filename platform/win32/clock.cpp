// Win32 implementation of the local wall clock: GetLocalTime.
#include "platform/clock.h"

#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

class WindowsClock final : public Clock {
 public:
  LocalTime Now() const override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  }
};

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<WindowsClock>(); }

}  // namespace telmira::platform
