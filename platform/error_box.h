// Platform layer: the relay server's box for a failure that ends it (portable interface, no system
// header).
#pragma once

#include <string_view>

namespace telmira::platform {

// A message box without an owner window, captioned "Error", with `text` (UTF-8) and one OK
// button; returns once the user has closed it (at once where there is no display).
void ShowErrorBox(std::string_view text);

}  // namespace telmira::platform
