// Platform layer: the files TELMIRA opens (portable interface, no system header).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace telmira::platform {

// Whether an absolute path starts with "/" (so "/" is no reliable option prefix on the command
// line).
#ifdef _WIN32
inline constexpr bool kSlashStartsAbsolutePaths = false;
#else
inline constexpr bool kSlashStartsAbsolutePaths = true;
#endif

// The refusals of ReadWholeBounded, beside the system's own error numbers.
inline constexpr int kFileTooLarge = -1;
inline constexpr int kFileIsFolder = -2;
// A pipe or a device where a file was named (the message says which): on Windows it is not read
// or written, since reading a pipe waits for its writer and a device never ends.
inline constexpr int kFileIsNotAFile = -3;

// How an append ended.
struct AppendOutcome {
  enum class Status { kOk, kOpenFailed, kShortWrite, kWriteFailed };
  Status status = Status::kOk;
  std::string message;  // the system's text for kWriteFailed
  bool ok() const { return status == Status::kOk; }
};

// Paths are Windows-1251 text, as the program holds them. The system implementation converts them
// to the system's file names and resolves them the way a case-insensitive file system would (see
// FindCaseInsensitivePath), because the program upper-cases some paths. Nothing stays open between
// calls.
class Files {
 public:
  virtual ~Files() = default;

  // True when the path names an existing file (not a folder).
  virtual bool Exists(std::string_view path) = 0;

  // True when the path names an existing folder.
  virtual bool IsFolder(std::string_view path) {
    (void)path;
    return false;
  }

  // The whole content of a file.
  virtual Result<std::string> ReadWhole(std::string_view path) = 0;

  // The whole content of a file that holds at most `maxBytes` bytes; a larger one is refused with
  // kFileTooLarge (the system implementation stops reading at the limit, so a device that never
  // ends, such as /dev/zero, is refused too), a folder with kFileIsFolder. Opening a named pipe
  // never waits for a writer.
  virtual Result<std::string> ReadWholeBounded(std::string_view path, std::size_t maxBytes) {
    Result<std::string> content = ReadWhole(path);
    if (content && content.value().size() > maxBytes) return SysError{kFileTooLarge, "too large"};
    return content;
  }

  // Appends `bytes` with one write at the end of the file, creating it when missing. Appends of
  // processes writing at the same moment never overwrite each other.
  virtual AppendOutcome Append(std::string_view path, std::string_view bytes) = 0;

  // Appends one line of the text log (Windows-1251, without its line end) as Append does, in the
  // form the system's logs take: Windows-1251 with CR LF by default (the program's own form); the
  // POSIX files convert it to the locale's charset (UTF-8) and end it with LF, so that grep and a
  // UTF-8 terminal read the log. The text of the line is the same either way.
  virtual AppendOutcome AppendLogLine(std::string_view path, std::string_view cp1251Line) {
    std::string bytes(cp1251Line);
    bytes += "\r\n";
    return Append(path, bytes);
  }

  // Replaces the file's content atomically (a temporary file renamed over it).
  virtual Status Replace(std::string_view path, std::string_view bytes) = 0;
};

std::unique_ptr<Files> MakeSystemFiles();

// Resolves a system path (UTF-8 on Linux) as a case-insensitive file system would: from the left,
// each component that exists as spelt is taken as it is, else the first entry of the folder (in
// name order) that matches it without regard to ASCII letter case; from the first component that
// matches nothing on, the rest is kept as given. So "/TMP/OUT.TXT" gives "/tmp/OUT.TXT" when /tmp
// exists and holds no out.txt, and "/tmp/out.txt" when it does. Relative paths stay relative.
std::string FindCaseInsensitivePath(const std::string& path);

}  // namespace telmira::platform
