// Platform layer: writing a whole text into a file in one go (portable interface, no system header).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace telmira::platform {

// How a write ended: the file could not be opened, fewer bytes than asked reached it, or the write
// itself failed. `error` holds the operating system's code and text for the last two.
struct FileWriteOutcome {
  enum class Failure { kNone, kOpen, kShortWrite, kWrite };
  Failure failure = Failure::kNone;
  SysError error;
  bool ok() const { return failure == Failure::kNone; }
};

// Opens the file for one write and closes it again; nothing stays open between calls. Names are
// the system's own file names (UTF-8 on Linux).
class FileWriter {
 public:
  virtual ~FileWriter() = default;

  // Appends `bytes` at the end of the file, creating it when missing and keeping what it holds.
  virtual FileWriteOutcome Append(const std::string& path, std::string_view bytes) = 0;

  // Creates the file or replaces all it held with `bytes`.
  virtual FileWriteOutcome Replace(const std::string& path, std::string_view bytes) = 0;
};

std::unique_ptr<FileWriter> MakeSystemFileWriter();

}  // namespace telmira::platform
