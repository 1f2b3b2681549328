// POSIX only: the read-change-replace helpers shared by the settings store and the INI file (an
// exclusive lock held while a file is rewritten, and the whole read of a small text file).
#pragma once

#include <functional>
#include <string>

namespace telmira::platform {

// How long a change waits for the lock, and the step of its polls.
inline constexpr int kLockWaitMs = 2000;
inline constexpr int kLockPollMs = 10;

// The largest settings or INI file that is read (both hold a few lines).
inline constexpr long kSmallFileLimit = 4 * 1024 * 1024;

// Opens `lockPath` with `openFlags` (O_CLOEXEC is added; `mode` when it creates the file), waits
// at most kLockWaitMs for an exclusive flock on it and runs `update` while the lock is held.
// Returns what `update` returned, or false when the lock file cannot be opened or locked (then
// `update` does not run). Closing the descriptor releases the lock.
bool RunUnderExclusiveLock(const std::string& lockPath, int openFlags, int mode,
                           const std::function<bool()>& update);

enum class SmallFileRead {
  Whole,    // the whole file was appended
  Missing,  // there is no such file
  Failed,   // the file exists but could not be opened or read to its end (`out` may hold a part),
            // or it is no regular file, or larger than kSmallFileLimit
};

// Appends the content of the file to `out`.
SmallFileRead ReadSmallFile(const std::string& path, std::string& out);

}  // namespace telmira::platform
