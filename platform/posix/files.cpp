// POSIX implementation of the program's files: case-insensitive path resolution, appends with
// O_APPEND, whole reads and atomic replacement.
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/posix/system_text.h"
#include "text/string_helpers.h"

namespace telmira::platform {
namespace {

bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The first entry of `folder`, in name order, equal to `name` without regard to case.
std::optional<std::string> FindEntryIgnoringCase(const std::string& folder,
                                                 const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    std::string entryName = entry->d_name;
    if (EqualIgnoringAsciiCase(entryName, name) && (!best || entryName < *best)) best = entryName;
  }
  closedir(dir);
  return best;
}

SysError LastError() { return SysError{errno, strerror(errno)}; }

// Opens a file; a named pipe without a writer (or, for writing, without a reader) is opened
// without waiting for one, and every later read or write waits as for any file.
int OpenWithoutWaiting(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  int status = fcntl(fd, F_GETFL);
  if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

std::string SystemPath(std::string_view cp1251Path) {
  return FindCaseInsensitivePath(ToSystemText(cp1251Path));
}

class PosixFiles final : public Files {
 public:
  bool Exists(std::string_view path) override {
    struct stat st {};
    return stat(SystemPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool IsFolder(std::string_view path) override {
    struct stat st {};
    return stat(SystemPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  Result<std::string> ReadWhole(std::string_view path) override {
    return ReadWholeBounded(path, std::string().max_size());
  }

  Result<std::string> ReadWholeBounded(std::string_view path, std::size_t maxBytes) override {
    int fd = OpenWithoutWaiting(SystemPath(path), O_RDONLY);
    if (fd < 0) return LastError();
    return ReadAndClose(fd, maxBytes);
  }

  std::optional<Result<std::string>> ReadStandardInput(std::size_t maxBytes) override {
    int fd = dup(STDIN_FILENO);
    if (fd < 0) return Result<std::string>(LastError());
    return ReadAndClose(fd, maxBytes);
  }

  // What is left of an open file (up to its end, at most `maxBytes`), and the file closed.
  static Result<std::string> ReadAndClose(int fd, std::size_t maxBytes) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      return SysError{kFileIsFolder, "is a folder"};
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > maxBytes) {
      close(fd);
      return SysError{kFileTooLarge, "larger than " + std::to_string(maxBytes) + " bytes"};
    }
    std::string content;
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        SysError error = LastError();
        close(fd);
        return error;
      }
      if (n == 0) break;
      if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
        close(fd);
        return SysError{kFileTooLarge, "larger than " + std::to_string(maxBytes) + " bytes"};
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return content;
  }

  AppendOutcome Append(std::string_view path, std::string_view bytes) override {
    int fd = OpenWithoutWaiting(SystemPath(path), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return AppendOutcome{AppendOutcome::Status::kOpenFailed, strerror(errno)};
    AppendOutcome outcome;
    ssize_t n;
    // One write, so that the line of another process can never land inside this one.
    do {
      n = write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      outcome = AppendOutcome{AppendOutcome::Status::kWriteFailed, strerror(errno)};
    } else if (static_cast<std::size_t>(n) != bytes.size()) {
      outcome = AppendOutcome{AppendOutcome::Status::kShortWrite, ""};
    }
    close(fd);
    return outcome;
  }

  AppendOutcome AppendLogLine(std::string_view path, std::string_view cp1251Line) override {
    return Append(path, ToSystemText(cp1251Line) + "\n");
  }

  Status Replace(std::string_view path, std::string_view bytes) override {
    int error = ReplaceFileAtomically(SystemPath(path), bytes);
    if (error != 0) return SysError{error, strerror(error)};
    return Ok();
  }
};

}  // namespace

std::string FindCaseInsensitivePath(const std::string& path) {
  if (path.empty()) return path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  bool absolute = path[0] == '/';
  std::string resolved = absolute ? "/" : "";
  bool matching = true;
  for (std::size_t i = absolute ? 1 : 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string prefix = resolved;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (part.empty() || part == "." || part == ".." || !matching) {
      resolved = prefix + part;
      continue;
    }
    if (PathExists(prefix + part)) {
      resolved = prefix + part;
      continue;
    }
    auto match = FindEntryIgnoringCase(prefix, part);
    if (match) {
      resolved = prefix + *match;
    } else {
      matching = false;
      resolved = prefix + part;
    }
  }
  return resolved;
}

std::unique_ptr<Files> MakeSystemFiles() { return std::make_unique<PosixFiles>(); }

}  // namespace telmira::platform
