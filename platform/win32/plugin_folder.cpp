// Win32 implementation of the plug-in folder walk: FindFirstFile/FindNextFile and the file's own
// identity (volume serial number and file index) for folders reached twice through junctions.
//
// Windows has no owner id and permission bits of the POSIX kind: every entry is reported as the
// running user's, writable by nobody else, so the trust rule passes whatever the access control
// list says. Folder access on Windows is governed by its ACLs, which this walk does not judge.
#include "platform/plugin_folder.h"

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

constexpr std::uint32_t kTheUser = 0;

// Fills the identity and kind of the file or folder at `path` (links followed).
void Describe(const std::wstring& path, FolderEntry& entry) {
  win32::UniqueHandle file(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) {
    entry.examineError = win32::LastSystemError().message;
    return;
  }
  entry.examined = true;
  entry.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.ownerId = kTheUser;
  entry.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0555 : 0755;
  entry.device = info.dwVolumeSerialNumber;
  entry.fileNumber = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  if (last == L'\\' || last == L'/' || last == L':') return folder + name;
  return folder + L"\\" + name;
}

class WindowsPlugInFolders final : public PlugInFolders {
 public:
  Result<std::vector<FolderEntry>> List(const std::string& folder) override {
    const std::wstring base = folder.empty() ? L"." : win32::WideFromSystemText(folder);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(Joined(base, L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return win32::LastSystemError();
    std::vector<FolderEntry> entries;
    do {
      FolderEntry entry;
      entry.name = win32::Utf8FromWide(found.cFileName);
      entry.isSymbolicLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      Describe(Joined(base, found.cFileName), entry);
      entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    const DWORD code = ::GetLastError();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return win32::ErrorFromCode(code);
    return entries;
  }

  FolderEntry Examine(const std::string& path) override {
    FolderEntry entry;
    const auto slash = path.find_last_of("\\/");
    entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
    Describe(win32::WideFromSystemText(path), entry);
    return entry;
  }

  Result<std::string> CurrentDirectory() override {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return win32::LastSystemError();
    std::wstring buffer(length, L'\0');
    const DWORD written = ::GetCurrentDirectoryW(length, buffer.data());
    if (written == 0 || written >= length) return win32::LastSystemError();
    buffer.resize(written);
    // "C:\" keeps its separator, as the root does on POSIX; other folders have none at the end.
    if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
    return win32::Utf8FromWide(buffer);
  }

  std::uint32_t CurrentUser() override { return kTheUser; }

  char Separator() const override { return '\\'; }
};

}  // namespace

std::unique_ptr<PlugInFolders> MakeSystemPlugInFolders() {
  return std::make_unique<WindowsPlugInFolders>();
}

}  // namespace telmira::platform
