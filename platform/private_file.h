// Platform layer: files that hold secrets and only their owner may read (portable interface, no
// system header).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace telmira::platform {

// The refusals of PrivateFiles, beside the system's own error numbers.
inline constexpr int kFileMissing = -10;          // no such file
inline constexpr int kFileNotPrivate = -11;       // others may read or write it
inline constexpr int kFileNotRegular = -12;       // a folder, a device, a link ...
inline constexpr int kPrivateFileTooLarge = -13;  // over the limit given

// What changes when a file is replaced or written: a reader compares it to see whether to read
// the file again.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

class PrivateFiles {
 public:
  virtual ~PrivateFiles() = default;
  // The file's stamp; kFileMissing when there is none.
  virtual Result<FileStamp> Stamp(std::string_view path) = 0;
  // The whole file, refused when it is not a regular file (a link is not followed), when others
  // than its owner may read or write it, or when it is larger than `maxBytes`.
  virtual Result<std::string> Read(std::string_view path, std::size_t maxBytes) = 0;
  // Replaces the file atomically with one only its owner may read and write (a temporary file in
  // the same folder, flushed to the disk, renamed over it).
  virtual Status Write(std::string_view path, std::string_view bytes) = 0;
};

std::unique_ptr<PrivateFiles> MakePrivateFiles();

}  // namespace telmira::platform
