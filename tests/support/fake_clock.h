// Test double of the local clock: a fixed time that a test sets or that follows a fake event loop.
#pragma once

#include <functional>

#include "platform/clock.h"

namespace telmira::testing {

class FakeClock final : public platform::Clock {
 public:
  platform::LocalTime Now() const override { return now ? now() : time; }

  platform::LocalTime time{2026, 12, 22, 14, 37, 5};
  // When set, Now() asks it (for instance to let minutes pass as a fake event loop sleeps).
  std::function<platform::LocalTime()> now;
};

}  // namespace telmira::testing
