// pdutool: builds and reads SMS PDUs from the command line.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pdu/codec_environment.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "tools/pdutool/pdutool.h"

namespace {

// The codec's clock and message pump: the system's local clock and the main thread's loop.
class SystemCodecEnvironment final : public telmira::CodecEnvironment {
 public:
  SystemCodecEnvironment()
      : clock_(telmira::platform::MakeSystemClock()),
        loop_(telmira::platform::MakeSystemEventLoop(true)) {}

  int CurrentMinute() override { return clock_->Now().minute; }
  void ProcessMessages() override { loop_->ProcessMessages(); }
  void Sleep(int milliseconds) override { loop_->Sleep(static_cast<std::uint32_t>(milliseconds)); }
  bool Terminating() override { return loop_->Terminating(); }

 private:
  std::unique_ptr<telmira::platform::Clock> clock_;
  std::unique_ptr<telmira::platform::EventLoop> loop_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  SystemCodecEnvironment environment;
  const int status = telmira::pdutool::RunPdutool(args, std::cout, std::cerr, environment);
  std::cout.flush();
  if (!std::cout) {
    // A full disk or a closed standard output: the result did not reach its reader.
    std::cerr << "pdutool: cannot write the output\n";
    return telmira::pdutool::kExitRefused;
  }
  return status;
}
