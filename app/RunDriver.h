// TELMIRA's main sequence: ProgramStart and the run driver, from the arguments to the exit code.
#pragma once

#include <string>
#include <vector>

#include "modem/TelmiraContext.h"

namespace telmira {

// Exit codes of a run.
inline constexpr int kExitSent = 200;
inline constexpr int kExitNotSent = 0;
// A run ended by SIGINT or SIGTERM exits with 128 + the signal (130, 143), as shells report it.
inline constexpr int kExitSignalBase = 128;

// Runs the whole program: start values, title, usage text or options and remembered settings,
// then the run driver. `args` are Windows-1251, args[0] the program's path. Returns the exit code;
// only the watchdog ends the process from inside (through ctx.exitProcess).
int ProgramStart(TelmiraContext& ctx, const std::vector<std::string>& args);

// The run driver, from the creation of DM1 on; `argIndex` points at the recipients argument.
int RunDriver(TelmiraContext& ctx, const std::vector<std::string>& args, std::size_t argIndex);

}  // namespace telmira
