// Win32 implementation of program information: the module's own path and version resource, the
// command line (GetCommandLineW, split by the program's rule and converted to Windows-1251), and
// the immediate process exit.
#include "platform/program_info.h"

#include <vector>

#include "platform/command_line.h"
#include "platform/win32/windows_api.h"

namespace telmira::platform {
namespace {

std::wstring ModulePathWide() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // cut at the buffer: ask again with more room
  }
}

}  // namespace

void KeepStandardStreamsOpen() {
  // A program of the GUI subsystem writes to no standard stream, so none can be taken by the port.
}

std::string LocaleCharset() { return "CP" + std::to_string(::GetACP()); }

// The arguments are converted to Windows-1251 from UTF-16 by the program itself, whatever the PC's
// ANSI code page.
bool LocaleIsCp1251() { return true; }

std::string ProgramPath() { return win32::Cp1251FromWide(ModulePathWide()); }

std::string ProgramVersion() {
  const std::wstring path = ModulePathWide();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    return "";
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

std::vector<std::string> ProgramArguments(int, char**) {
  const wchar_t* line = ::GetCommandLineW();
  std::u16string_view text;
  if (line != nullptr) {
    text = std::u16string_view(reinterpret_cast<const char16_t*>(line), ::lstrlenW(line));
  }
  std::vector<std::u16string> words = SplitCommandLine(text);
  std::vector<std::string> args;
  args.push_back(ProgramPath());
  for (std::size_t i = 1; i < words.size(); ++i) {
    args.push_back(win32::Cp1251FromWide(
        std::wstring_view(reinterpret_cast<const wchar_t*>(words[i].data()), words[i].size())));
  }
  return args;
}

void ExitProcessNow(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace telmira::platform
