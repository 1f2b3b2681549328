// What the PDU codec needs from the application around it: the local clock's minute and a way to
// keep the main thread's messages flowing while it waits. Portable interface, no system header.
#pragma once

namespace telmira {

// The reference number of a concatenated message is the minute of the local clock, 1 to 59. During
// minute 00 the codec waits for minute 01, and it keeps the application responsive while it waits.
// The front end wires this to the platform clock and event loop; tests use a fake.
class CodecEnvironment {
 public:
  virtual ~CodecEnvironment() = default;

  // The minute of the current local time, 0 to 59.
  virtual int CurrentMinute() = 0;

  // Whether a message that goes as one part reads the reference too (and so waits out minute 00).
  // An environment whose references are a counter reads it only for concatenated messages.
  virtual bool SinglePartsReadTheReference() { return true; }

  // Runs the application's pending messages (timers, port events) on the calling main thread.
  virtual void ProcessMessages() = 0;

  // Sleeps one step of the wait; the application's other wait loops use 100 ms steps.
  virtual void Sleep(int milliseconds) = 0;

  // True once the application is terminating; the wait then ends and the call fails.
  virtual bool Terminating() = 0;
};

}  // namespace telmira
