// Platform layer, Win32 on a PC: the spool service behind the PC's SMS API, one JSON line per
// message as on Linux. Only file and clock calls live here.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/pc_sms.h"
#include "platform/win32/windows_api.h"
#include "relay/SpoolLine.h"
#include "text/unicode.h"

// <windows.h> maps SendMessage to SendMessageA or SendMessageW; SmsHandle has a SendMessage of its
// own.
#undef SendMessage

namespace telmira::platform {
namespace {

std::uint32_t NextMessageId() {
  static std::uint32_t counter = 0;
  if (++counter == 0) ++counter;
  return counter;
}

std::string UtcTimestamp() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

// Opened for appending only, so that every write lands at the end of the file whoever else
// appends; shared, so that readers and other writers are never locked out. The file is opened for
// each message and closed again.
win32::UniqueHandle OpenSpool(const std::wstring& path) {
  return win32::UniqueHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

class SpoolHandle final : public SmsHandle {
 public:
  explicit SpoolHandle(std::wstring path) : path_(std::move(path)) {}
  std::uint32_t SendMessage(const SmsSubmission& message) override {
    const std::string line = SpoolLine(message, UtcTimestamp());
    win32::UniqueHandle file = OpenSpool(path_);
    if (!file.valid()) return 0;
    // One write of the whole line, so that lines of concurrent writers never interleave.
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (!ok || written != line.size()) return 0;
    return NextMessageId();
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
