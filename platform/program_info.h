// Platform layer: what the program knows about itself and its process (portable interface).
#pragma once

#include <string>
#include <vector>

namespace telmira::platform {

// The program's own file, resolved through links, as Windows-1251 text (argument 0 of the run).
std::string ProgramPath();

// The program's file version "a.b.c.d" from the build, or the empty text.
std::string ProgramVersion();

// The character set of the user's locale as the system names it ("UTF-8", "ANSI_X3.4-1968" ...).
std::string LocaleCharset();

// True when the user's text (command line, terminal) is Windows-1251 already; otherwise it is taken
// as UTF-8 (ASCII is a subset of it).
bool LocaleIsCp1251();

// The command-line arguments as Windows-1251 text: argument 0 is ProgramPath(); the others are
// converted from the locale's charset (an argument that is not valid UTF-8 is taken byte for byte).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Gives every one of standard input, output and error that the program was started without (a
// script's "<&-" or ">&-") the null device, before anything else opens a file: otherwise the next
// file opened (the serial port) takes its number, so messages meant for the terminal would go to
// the modem and a dialog would read the modem's answers as the user's typing.
void KeepStandardStreamsOpen();

// Ends the process at once with `code`, after flushing standard output; nothing else is torn down.
[[noreturn]] void ExitProcessNow(int code);

}  // namespace telmira::platform
