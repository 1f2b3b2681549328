// POSIX implementation of the private files: mode 0600, read without following links, replaced
// through a temporary file beside them.
#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace telmira::platform {
namespace {

SysError Errno(const std::string& what) {
  const int code = errno;
  return SysError{code, what + ": " + strerror(code)};
}

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return stamp;
}

class PosixPrivateFiles final : public PrivateFiles {
 public:
  Result<FileStamp> Stamp(std::string_view path) override {
    const std::string name(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) return SysError{kFileMissing, name + ": no such file"};
      return Errno(name);
    }
    return StampOf(st);
  }

  Result<std::string> Read(std::string_view path, std::size_t maxBytes) override {
    const std::string name(path);
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) return SysError{kFileMissing, name + ": no such file"};
      if (errno == ELOOP) return SysError{kFileNotRegular, name + ": is a symbolic link"};
      return Errno(name);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SysError error = Errno(name);
      ::close(fd);
      return error;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return SysError{kFileNotRegular, name + ": not a regular file"};
    }
    if ((st.st_mode & 077) != 0) {
      ::close(fd);
      return SysError{kFileNotPrivate,
                      name + ": others than its owner may read or write it (chmod 600)"};
    }
    std::string content;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SysError error = Errno(name);
        ::close(fd);
        return error;
      }
      if (n == 0) break;
      if (content.size() + static_cast<std::size_t>(n) > maxBytes) {
        ::close(fd);
        return SysError{kPrivateFileTooLarge,
                        name + ": larger than " + std::to_string(maxBytes) + " bytes"};
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
  }

  Status Write(std::string_view path, std::string_view bytes) override {
    const std::string name(path);
    std::string temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Errno(name);
    // mkostemp makes the file 0600 already; fchmod keeps it so under any umask.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    SysError error = ok ? SysError{} : Errno(name);
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = Errno(name);
    }
    if (ok && ::rename(temporary.c_str(), name.c_str()) != 0) {
      ok = false;
      error = Errno(name);
    }
    if (!ok) {
      ::unlink(temporary.c_str());
      return error;
    }
    return Ok();
  }
};

}  // namespace

std::unique_ptr<PrivateFiles> MakePrivateFiles() { return std::make_unique<PosixPrivateFiles>(); }

}  // namespace telmira::platform
