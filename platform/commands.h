// Platform layer: programs started without a shell and without waiting for them, for event hooks
// (portable interface, no system header).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace telmira::platform {

struct CommandRun {
  std::vector<std::string> argv =
      {};  // the program (found on PATH when it has no "/") and its words
  // Added to the environment the program inherits (a name given twice: the last one counts).
  std::vector<std::pair<std::string, std::string>> environment = {};
  std::chrono::milliseconds timeLimit{30000};  // then it is ended, with every process it started
};

struct CommandEnd {
  std::int64_t id = 0;
  int exitCode = 0;       // the program's exit status, or 128 + the signal that ended it
  bool timedOut = false;  // ended by the time limit
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Starts the program with standard input from nothing and its output on this program's standard
  // error; gives the run's id. It does not wait.
  virtual Result<std::int64_t> Start(const CommandRun& run) = 0;
  // The runs that ended since the last call; a run past its time limit is ended first.
  virtual std::vector<CommandEnd> Collect() = 0;
  virtual std::size_t Running() const = 0;
};

std::unique_ptr<CommandRunner> MakeSystemCommandRunner();

}  // namespace telmira::platform
