// POSIX implementation of the plug-in folder walk: opendir/readdir, fstatat, getcwd, geteuid,
// realpath only.
#include "platform/plugin_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telmira::platform {
namespace {

void Describe(const struct stat& st, FolderEntry& entry) {
  entry.examined = true;
  entry.isFolder = S_ISDIR(st.st_mode);
  entry.isSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  entry.ownerId = static_cast<std::uint32_t>(st.st_uid);
  entry.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  entry.device = static_cast<std::uint64_t>(st.st_dev);
  entry.fileNumber = static_cast<std::uint64_t>(st.st_ino);
}

class PosixPlugInFolders final : public PlugInFolders {
 public:
  Result<std::vector<FolderEntry>> List(const std::string& folder) override {
    const std::string path = folder.empty() ? std::string(".") : folder;
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return SysError{errno, strerror(errno)};
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      int code = errno;
      close(fd);
      return SysError{code, strerror(code)};
    }
    std::vector<FolderEntry> entries;
    for (;;) {
      errno = 0;
      struct dirent* item = readdir(dir);
      if (item == nullptr) break;
      FolderEntry entry;
      entry.name = item->d_name;
      struct stat st {};
      if (fstatat(dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.examineError = strerror(errno);
      } else if (S_ISLNK(st.st_mode)) {
        entry.isSymbolicLink = true;
        struct stat target {};
        if (fstatat(dirfd(dir), item->d_name, &target, 0) == 0) {
          Describe(target, entry);
        } else {
          entry.examineError = strerror(errno);
        }
      } else {
        Describe(st, entry);
      }
      entries.push_back(std::move(entry));
    }
    int code = errno;
    closedir(dir);
    if (code != 0) return SysError{code, strerror(code)};
    return entries;
  }

  FolderEntry Examine(const std::string& path) override {
    FolderEntry entry;
    auto slash = path.find_last_of('/');
    entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      entry.examineError = strerror(errno);
    } else {
      Describe(st, entry);
    }
    return entry;
  }

  Result<std::string> CurrentDirectory() override {
    std::string buffer(256, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(strlen(buffer.c_str()));
        return buffer;
      }
      if (errno != ERANGE) return SysError{errno, strerror(errno)};
      buffer.resize(buffer.size() * 2);
    }
  }

  std::uint32_t CurrentUser() override { return static_cast<std::uint32_t>(geteuid()); }

  char Separator() const override { return '/'; }

  Result<std::string> RealPath(const std::string& path) override {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return SysError{errno, strerror(errno)};
    std::string text = resolved;
    free(resolved);
    return text;
  }
};

}  // namespace

std::unique_ptr<PlugInFolders> MakeSystemPlugInFolders() {
  return std::make_unique<PosixPlugInFolders>();
}

}  // namespace telmira::platform
