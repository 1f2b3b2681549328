// The usage text of TELMIRA.
#pragma once

#include <string>

namespace telmira {

// 32 lines of Windows-1251 text joined by CR LF, without a CR LF after the last line.
std::string UsageText();

}  // namespace telmira
