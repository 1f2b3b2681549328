// POSIX implementation of the locked rewrite and the small-file read of
// platform/posix/locked_file.h.
#include "platform/posix/locked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telmira::platform {

bool RunUnderExclusiveLock(const std::string& lockPath, int openFlags, int mode,
                           const std::function<bool()>& update) {
  int lock;
  do {
    lock = open(lockPath.c_str(), openFlags | O_CLOEXEC, mode);
  } while (lock < 0 && errno == EINTR);
  if (lock < 0) return false;
  // Another process holds the lock for a moment only; one that keeps it (stopped, or hung) makes
  // this change fail after kLockWaitMs instead of holding up the run.
  int rc;
  int waitedMs = 0;
  for (;;) {
    rc = flock(lock, LOCK_EX | LOCK_NB);
    if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR) || waitedMs >= kLockWaitMs) break;
    usleep(kLockPollMs * 1000);
    waitedMs += kLockPollMs;
  }
  const bool ok = rc == 0 && update();
  close(lock);  // releases the lock
  return ok;
}

SmallFileRead ReadSmallFile(const std::string& path, std::string& out) {
  int fd;
  do {
    // A named pipe is opened without waiting for a writer, and then refused below.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? SmallFileRead::Missing : SmallFileRead::Failed;
  // Only a regular file is a settings or INI file: a pipe or a device (/dev/zero) could block the
  // run or never end.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSmallFileLimit) {
    close(fd);
    return SmallFileRead::Failed;
  }
  char buffer[8192];
  SmallFileRead outcome = SmallFileRead::Whole;
  std::size_t taken = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) outcome = SmallFileRead::Failed;
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > static_cast<std::size_t>(kSmallFileLimit) - taken) {
      outcome = SmallFileRead::Failed;  // grew past the limit while being read
      break;
    }
    taken += static_cast<std::size_t>(n);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return outcome;
}

}  // namespace telmira::platform
