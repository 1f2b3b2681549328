// Win32 implementation of the program's files: wide-character calls on the Windows-1251 paths,
// appends through FILE_APPEND_DATA, whole reads and replacement by a renamed temporary file.
#include "platform/files.h"

#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

using win32::UniqueHandle;
using win32::WideFromCp1251;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What an open handle leads to when it is no file on a disk: "a pipe" or "a device" (a console,
// NUL, a port); empty for a file.
std::string NotAFile(HANDLE handle) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return "";
    case FILE_TYPE_PIPE:
      return "a pipe";
    default:
      return "a device";
  }
}

class WindowsFiles final : public Files {
 public:
  bool Exists(std::string_view path) override {
    const std::wstring wide = WideFromCp1251(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // A pipe has no attributes to show; it exists when it opens (for no access, so nothing is read
    // from it), and reading it is refused with what it is.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    UniqueHandle probe(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    return probe.valid();
  }

  bool IsFolder(std::string_view path) override {
    const DWORD attributes = ::GetFileAttributesW(WideFromCp1251(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  Result<std::string> ReadWhole(std::string_view path) override {
    return ReadWholeBounded(path, std::string().max_size());
  }

  Result<std::string> ReadWholeBounded(std::string_view path, std::size_t maxBytes) override {
    if (IsFolder(path)) return SysError{kFileIsFolder, "is a folder"};
    UniqueHandle file(::CreateFileW(WideFromCp1251(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win32::LastSystemError();
    if (const std::string what = NotAFile(file.get()); !what.empty()) {
      return SysError{kFileIsNotAFile, what};
    }
    LARGE_INTEGER size{};
    if (::GetFileType(file.get()) == FILE_TYPE_DISK && ::GetFileSizeEx(file.get(), &size) &&
        static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
      return SysError{kFileTooLarge, "larger than " + std::to_string(maxBytes) + " bytes"};
    }
    std::string content;
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
        return win32::LastSystemError();
      }
      if (got == 0) break;
      // A device or pipe has no size: the limit is kept while reading.
      if (content.size() + got > maxBytes) {
        return SysError{kFileTooLarge, "larger than " + std::to_string(maxBytes) + " bytes"};
      }
      content.append(buffer, got);
    }
    return content;
  }

  AppendOutcome Append(std::string_view path, std::string_view bytes) override {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as it is at
    // that moment, so the lines of two processes never overwrite each other.
    UniqueHandle file(::CreateFileW(WideFromCp1251(path).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      return AppendOutcome{AppendOutcome::Status::kOpenFailed, win32::LastSystemError().message};
    }
    // Appending to a pipe or a device writes nothing anybody keeps (or waits for a reader): the
    // file could not be written, as on Linux.
    if (const std::string what = NotAFile(file.get()); !what.empty()) {
      return AppendOutcome{AppendOutcome::Status::kOpenFailed, "is " + what + ", not a file"};
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr)) {
      return AppendOutcome{AppendOutcome::Status::kWriteFailed, win32::LastSystemError().message};
    }
    if (written != bytes.size()) return AppendOutcome{AppendOutcome::Status::kShortWrite, ""};
    return AppendOutcome{};
  }

  Status Replace(std::string_view path, std::string_view bytes) override {
    const std::wstring target = WideFromCp1251(path);
    const std::wstring temp = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    {
      UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) return win32::LastSystemError();
      DWORD written = 0;
      if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
          written != bytes.size() || !::FlushFileBuffers(file.get())) {
        SysError error = win32::LastSystemError();
        file.reset();
        ::DeleteFileW(temp.c_str());
        return error;
      }
    }
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      SysError error = win32::LastSystemError();
      ::DeleteFileW(temp.c_str());
      return error;
    }
    return Ok();
  }
};

}  // namespace

// Windows file systems ignore letter case themselves.
std::string FindCaseInsensitivePath(const std::string& path) { return path; }

std::unique_ptr<Files> MakeSystemFiles() { return std::make_unique<WindowsFiles>(); }

}  // namespace telmira::platform
