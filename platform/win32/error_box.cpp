// Platform layer, Win32: the relay server's error box. Only the message box call lives here (a
// wide call, as Windows CE offers it).
#include "platform/win32/error_box.h"

#include <string>

#include "platform/win32/windows_api.h"
#include "text/unicode.h"

namespace telmira::platform {

void ShowErrorBox(std::string_view text) {
  const std::u16string utf16 = Utf8ToUtf16(text);
  const std::wstring wide(utf16.begin(), utf16.end());
  ::MessageBoxW(nullptr, wide.c_str(), L"Error", 0);
}

}  // namespace telmira::platform
