// POSIX implementation of the locked rewrite and the small-file read of
// platform/posix/locked_file.h.
#include "platform/posix/locked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace telmira::platform {

bool RunUnderExclusiveLock(const std::string& lockPath, int openFlags, int mode,
                           const std::function<bool()>& update) {
  int lock;
  do {
    lock = open(lockPath.c_str(), openFlags | O_CLOEXEC, mode);
  } while (lock < 0 && errno == EINTR);
  if (lock < 0) return false;
  int rc;
  do {
    rc = flock(lock, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  const bool ok = rc == 0 && update();
  close(lock);  // releases the lock
  return ok;
}

SmallFileRead ReadSmallFile(const std::string& path, std::string& out) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? SmallFileRead::Missing : SmallFileRead::Failed;
  char buffer[8192];
  SmallFileRead outcome = SmallFileRead::Whole;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) outcome = SmallFileRead::Failed;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return outcome;
}

}  // namespace telmira::platform
