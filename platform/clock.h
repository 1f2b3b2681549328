// Platform layer: the local wall clock (portable interface, no system header).
#pragma once

namespace telmira::platform {

// Local date and time as the log lines and the codec's reference number read it.
struct LocalTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

}  // namespace telmira::platform

#include <memory>

namespace telmira::platform {

// The system's local clock.
std::unique_ptr<Clock> MakeSystemClock();

}  // namespace telmira::platform
