// The usage text of TELMIRA.
#pragma once

#include <string>

namespace telmira {

// 32 lines of Windows-1251 text joined by CR LF, without a CR LF after the last line.
std::string UsageText();

// The help of --help on POSIX, in English and the form Linux programs use: the synopsis, every
// option of the option table with one line, the exit status, examples, the files. ASCII, LF line
// ends, one after the last line.
std::string HelpText();

}  // namespace telmira
