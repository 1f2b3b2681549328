// Win32 only: the platform layer's file names. Inside the program paths are Windows-1251; the
// "system text" that the plug-in folder walk hands to the host is UTF-8, as on Linux, so a file
// name of any language survives the round trip through the host. Both become UTF-16 for the wide
// calls of the system.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/windows_api.h"

namespace telmira::platform::win32 {

inline std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

inline std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
  return text;
}

// A text of the system's edge: UTF-8 when it is valid UTF-8, else Windows-1251 bytes (the same
// rule as the host's ExternalTextToCp1251 on the way back).
inline std::wstring WideFromSystemText(std::string_view text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return WideFromCp1251(text);
  return WideFromUtf8(text);
}

}  // namespace telmira::platform::win32
