// Platform layer, Win32: text for the process that started a GUI-subsystem program. Only standard
// handle, console and message box calls live here.
#include "platform/win32/starter_console.h"

#include <mutex>
#include <string>

#include "platform/win32/windows_api.h"

namespace telmira::platform::win32 {
namespace {

// A standard handle that leads somewhere: a file, a pipe or a character device (a console, or
// NUL). A GUI program started from a console without redirection has none.
bool Usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

bool WriteConsoleText(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(text.size() < 8192 ? text.size() : 8192);
    if (!::WriteConsoleW(console, text.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// Bytes for a file or a pipe: in the ANSI code page, which is what cmd, batch files and the
// programs reading their output take by default.
bool WriteBytes(HANDLE handle, std::wstring_view text) {
  if (text.empty()) return true;
  const int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                        nullptr, nullptr);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

bool WriteToHandle(HANDLE handle, std::wstring_view text) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) return WriteConsoleText(handle, text);
  return WriteBytes(handle, text);
}

// The parent's console, attached once; its output buffer serves both streams.
HANDLE ParentConsole() {
  static HANDLE console = [] {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }();
  return console;
}

HANDLE StandardHandle(StarterStream stream) {
  return ::GetStdHandle(stream == StarterStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

}  // namespace

bool StarterIsConsole(StarterStream stream) {
  const HANDLE given = StandardHandle(stream);
  DWORD mode = 0;
  if (Usable(given)) return ::GetConsoleMode(given, &mode) != 0;
  return ParentConsole() != INVALID_HANDLE_VALUE;
}

bool WriteToStarter(StarterStream stream, std::wstring_view utf16) {
  // Lines of several threads (the port's worker reports through the main thread, but a plug-in
  // may not) stay whole.
  static std::mutex writing;
  const std::lock_guard<std::mutex> lock(writing);
  const HANDLE given = StandardHandle(stream);
  if (Usable(given)) return WriteToHandle(given, utf16);
  const HANDLE console = ParentConsole();
  if (console == INVALID_HANDLE_VALUE) return false;
  return WriteConsoleText(console, utf16);
}

void TellStarter(std::wstring_view utf16, const wchar_t* caption) {
  if (WriteToStarter(StarterStream::Output, utf16)) return;
  const std::wstring text(utf16);
  ::MessageBoxW(nullptr, text.c_str(), caption, MB_OK);
}

}  // namespace telmira::platform::win32
