// Platform layer: walking folders for plug-in files and judging who may have put them there
// (portable interface, no system header).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace telmira::platform {

// One entry of a folder as the file system lists it. For a symbolic link every field but `name`
// and `isSymbolicLink` describes the link's target.
struct FolderEntry {
  std::string name;  // the entry's own name, without the folder
  bool isSymbolicLink = false;
  bool examined = false;  // false when the entry (or a link's target) could not be examined
  bool isFolder = false;
  bool isSpecial = false;        // neither a regular file nor a folder: a pipe, a device, a socket
  std::uint32_t ownerId = 0;     // user id of the owner
  std::uint32_t mode = 0;        // permission bits (rwx for owner, group, others: 0777 and more)
  std::uint64_t device = 0;      // device and file number together name the file or folder
  std::uint64_t fileNumber = 0;  // itself, so a folder reached twice is recognised
  std::string examineError;      // why `examined` is false
};

class PlugInFolders {
 public:
  virtual ~PlugInFolders() = default;

  // Every entry of `folder`, "." and ".." and hidden entries included, in the order the file system
  // returns them. `folder` may end in the separator.
  virtual Result<std::vector<FolderEntry>> List(const std::string& folder) = 0;

  // The file or folder at `path` (a symbolic link is followed).
  virtual FolderEntry Examine(const std::string& path) = 0;

  // The current directory, without a final separator unless it is the root.
  virtual Result<std::string> CurrentDirectory() = 0;

  // The user id the program runs as (the effective one).
  virtual std::uint32_t CurrentUser() = 0;

  // The folder separator of full file names: '/' on POSIX, '\\' on Windows.
  virtual char Separator() const = 0;

  // The path with every symbolic link resolved, absolute, without "." or ".." (realpath). A system
  // without such links answers kNoRealPaths, and the checks that need it are skipped.
  virtual Result<std::string> RealPath(const std::string& path) {
    (void)path;
    return SysError{kNoRealPaths, "no symbolic links"};
  }
  static constexpr int kNoRealPaths = -1;
};

// Permission bits of FolderEntry::mode.
inline constexpr std::uint32_t kGroupWrite = 0020;
inline constexpr std::uint32_t kOthersWrite = 0002;

// The trust rule for code the program loads: the entry belongs to the user running the program or
// to root, and neither its group nor others may write it. Returns why it fails, or nothing.
inline std::optional<std::string> TrustProblem(const FolderEntry& entry,
                                               std::uint32_t currentUser) {
  if (!entry.examined) return "cannot be examined (" + entry.examineError + ")";
  if (entry.isSpecial) return "is no regular file";
  if (entry.ownerId != currentUser && entry.ownerId != 0) {
    return "belongs to user id " + std::to_string(entry.ownerId) +
           ", neither to the user running the program nor to root";
  }
  if ((entry.mode & kOthersWrite) != 0) return "is writable by others";
  if ((entry.mode & kGroupWrite) != 0) return "is writable by its group";
  return std::nullopt;
}

// The rule for each folder on the real path of a plug-in file, from the root down: as TrustProblem,
// except that a folder with the sticky bit (/tmp) may be writable by others, since nobody can
// rename or remove in it what is not theirs.
inline constexpr std::uint32_t kStickyBit = 01000;
inline std::optional<std::string> FolderOnPathProblem(const FolderEntry& entry,
                                                      std::uint32_t currentUser) {
  if (entry.examined && (entry.mode & kStickyBit) != 0) {
    FolderEntry withoutWrite = entry;
    withoutWrite.mode &= ~(kOthersWrite | kGroupWrite);
    return TrustProblem(withoutWrite, currentUser);
  }
  return TrustProblem(entry, currentUser);
}

// The system's folders (opendir, readdir and stat on POSIX).
std::unique_ptr<PlugInFolders> MakeSystemPlugInFolders();

}  // namespace telmira::platform
