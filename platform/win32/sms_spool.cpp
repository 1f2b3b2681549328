// Platform layer, Win32 on a PC: the spool service behind the PC's SMS API, one JSON line per
// message as on Linux. Only file and clock calls live here.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/pc_sms.h"
#include "platform/win32/windows_api.h"
#include "relay/SmsServices.h"
#include "text/unicode.h"

// <windows.h> maps SendMessage to SendMessageA or SendMessageW; SmsHandle has a SendMessage of its
// own.
#undef SendMessage

namespace telmira::platform {
namespace {

// Opened for appending only, so that every write lands at the end of the file whoever else
// appends; shared, so that readers and other writers are never locked out. The file is opened for
// each message and closed again.
win32::UniqueHandle OpenSpool(const std::wstring& path) {
  return win32::UniqueHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The spool's file, open for one message.
class WindowsSpoolFile final : public SpoolFile {
 public:
  WindowsSpoolFile(win32::UniqueHandle file, const std::wstring& path)
      : file_(std::move(file)), path_(path) {}
  long long Append(std::string_view bytes) override {
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return ok || written > 0 ? static_cast<long long>(written) : -1;
  }
  // An append handle stands at the end of what it wrote. It may not cut the file: a handle that
  // may does, as long as the file still ends there.
  void RemoveTail(long long count) override {
    LARGE_INTEGER zero{}, end{}, size{};
    if (!::SetFilePointerEx(file_.get(), zero, &end, FILE_CURRENT) ||
        !::GetFileSizeEx(file_.get(), &size) || end.QuadPart != size.QuadPart ||
        end.QuadPart < count) {
      return;
    }
    win32::UniqueHandle writer(::CreateFileW(path_.c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER cut{};
    cut.QuadPart = end.QuadPart - count;
    if (writer.valid() && ::SetFilePointerEx(writer.get(), cut, nullptr, FILE_BEGIN)) {
      ::SetEndOfFile(writer.get());
    }
  }
  bool Close() override { return ::CloseHandle(file_.release()) != FALSE; }

 private:
  win32::UniqueHandle file_;
  const std::wstring& path_;
};

class SpoolHandle final : public SmsHandle {
 public:
  explicit SpoolHandle(std::wstring path) : path_(std::move(path)) {}
  std::uint32_t SendMessage(const SmsSubmission& message) override {
    win32::UniqueHandle file = OpenSpool(path_);
    if (!file.valid()) return 0;
    WindowsSpoolFile spool(std::move(file), path_);
    return AppendSpoolLine(spool, message, UtcTimestamp());
  }

 private:
  std::wstring path_;
};

class SpoolService final : public SmsService {
 public:
  explicit SpoolService(std::wstring path) : path_(std::move(path)) {}
  Result<std::unique_ptr<SmsHandle>> Open() override {
    // Opening the service checks that the spool can be written; nothing is written yet.
    if (!OpenSpool(path_).valid()) return win32::LastSystemError();
    return std::unique_ptr<SmsHandle>(std::make_unique<SpoolHandle>(path_));
  }

 private:
  std::wstring path_;
};

}  // namespace

std::unique_ptr<SmsService> MakeSpoolSmsService(const std::string& utf8Path) {
  const std::u16string wide = Utf8ToUtf16(utf8Path);
  return std::make_unique<SpoolService>(std::wstring(wide.begin(), wide.end()));
}

}  // namespace telmira::platform
