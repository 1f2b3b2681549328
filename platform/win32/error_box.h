// Platform layer, Windows only: the relay server's box for a failure that ends it (an interface
// without a system header, implemented in error_box.cpp beside it).
#pragma once

#include <string_view>

namespace telmira::platform {

// A message box without an owner window, captioned "Error", with `text` (UTF-8) and one OK
// button; returns once the user has closed it (at once where there is no display).
void ShowErrorBox(std::string_view text);

}  // namespace telmira::platform
