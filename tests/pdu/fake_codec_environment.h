// Test double of the codec's environment: a minute that moves only when the codec sleeps.
#pragma once

#include "pdu/codec_environment.h"

namespace telmira::testing {

class FakeCodecEnvironment final : public CodecEnvironment {
 public:
  explicit FakeCodecEnvironment(int startMinute = 37) : minute(startMinute) {}

  int CurrentMinute() override {
    ++minuteReads;
    return minute;
  }
  void ProcessMessages() override { ++processCalls; }
  void Sleep(int milliseconds) override {
    sleptMs += milliseconds;
    // One minute of virtual time passes every 60 s of sleep.
    if (sleptMs % 60000 == 0) minute = (minute + 1) % 60;
    if (terminateAfterSleeps > 0 && ++sleeps >= terminateAfterSleeps) terminating = true;
  }
  bool Terminating() override { return terminating; }

  int minute;
  int minuteReads = 0;
  int processCalls = 0;
  long sleptMs = 0;
  int sleeps = 0;
  int terminateAfterSleeps = 0;  // 0: never
  bool terminating = false;
};

}  // namespace telmira::testing
