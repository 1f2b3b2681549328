// Win32 only: reading the process environment with the wide calls (for the relay server's
// settings).
#pragma once

#include <optional>
#include <string>

#include "platform/win32/windows_api.h"
#include "text/unicode.h"

namespace telmira::platform::win32 {

// The variable's value as UTF-8; nothing when it is unset or empty.
inline std::optional<std::string> EnvironmentText(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return Utf16ToUtf8(std::u16string(value.begin(), value.end()));
}

}  // namespace telmira::platform::win32
