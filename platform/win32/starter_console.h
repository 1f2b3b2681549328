// Win32 only: text for whoever started a program of the GUI subsystem, which has no console of its
// own. Nothing outside platform/win32 and the Windows programs includes it.
#pragma once

#include <string_view>

namespace telmira::platform::win32 {

enum class StarterStream { Output, Error };

// Writes `utf16` (line ends CR LF) to the standard handle the program was given when it was
// redirected (a file or a pipe: "telmira.exe ... 2>err.txt", a batch file, a service wrapper), else
// to the console of the process that started it (AttachConsole(ATTACH_PARENT_PROCESS)), else
// nowhere. Gives false when the text reached nobody. The console is attached at the first call
// that needs it and kept; a program that never writes never attaches.
bool WriteToStarter(StarterStream stream, std::wstring_view utf16);

// True when WriteToStarter's text for `stream` would reach a console, where someone may be
// watching.
bool StarterIsConsole(StarterStream stream);

// Text a program shows on request (its usage, its version): to standard output as WriteToStarter
// takes it, else in a message box with `caption` and one OK button, so that a start from the
// desktop sees it too. `utf16` ends its lines in CR LF.
void TellStarter(std::wstring_view utf16, const wchar_t* caption);

}  // namespace telmira::platform::win32
