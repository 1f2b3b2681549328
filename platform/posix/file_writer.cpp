// POSIX implementation of whole-text file writes: open, write and close only.
#include "platform/file_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace telmira::platform {
namespace {

FileWriteOutcome WriteAll(const std::string& path, int flags, std::string_view bytes) {
  FileWriteOutcome outcome;
  int fd;
  do {
    fd = open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    outcome.failure = FileWriteOutcome::Failure::kOpen;
    outcome.error = SysError{errno, strerror(errno)};
    return outcome;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : ENOSPC;
      // Some bytes reached the file: that is the short write; none at all: the write failed.
      outcome.failure = done > 0 ? FileWriteOutcome::Failure::kShortWrite
                                 : FileWriteOutcome::Failure::kWrite;
      outcome.error = SysError{code, strerror(code)};
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && outcome.ok() && errno != EINTR) {
    outcome.failure = FileWriteOutcome::Failure::kWrite;
    outcome.error = SysError{errno, strerror(errno)};
  }
  return outcome;
}

class PosixFileWriter final : public FileWriter {
 public:
  FileWriteOutcome Append(const std::string& path, std::string_view bytes) override {
    // O_APPEND makes the move to the end and the write one step, so two writers never interleave
    // inside a line.
    return WriteAll(path, O_APPEND, bytes);
  }
  FileWriteOutcome Replace(const std::string& path, std::string_view bytes) override {
    return WriteAll(path, O_TRUNC, bytes);
  }
};

}  // namespace

std::unique_ptr<FileWriter> MakeSystemFileWriter() { return std::make_unique<PosixFileWriter>(); }

}  // namespace telmira::platform
