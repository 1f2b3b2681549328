// Platform layer: where TELMIRA keeps its INI file and its default log (portable interface, no
// system header).
#pragma once

#include <string>

namespace telmira::platform {

struct ProgramFiles {
  // True for an installed program (see LocateProgramFiles). False: the files are beside the program
  // (its path with ".INI" and ".log"), and the texts below are empty.
  bool installed = false;
  std::string iniFile;          // the INI file the program reads and writes, Windows-1251
  std::string defaultsIniFile;  // read where iniFile has no value; never written
  std::string defaultLogFile;   // the log when no LOGFILE is set, Windows-1251
};

// The files of the program at `cp1251ProgramPath` (its real path). Beside the program, its path
// with
// ".INI" and ".log", as the program has always kept them (Windows, and a program run from its build
// folder or from any folder it was copied to); on Linux an installed program (a folder
// share/telmira beside its bin folder, as `cmake --install` and the package lay it out) instead
// keeps them per user where the user can write: $XDG_CONFIG_HOME/telmira/telmira.INI over the
// system-wide <prefix>/etc/telmira/telmira.INI (/etc/telmira/ for the prefix /usr), and the log in
// $XDG_STATE_HOME/telmira/telmira.log; the folders are created when missing.
ProgramFiles LocateProgramFiles(const std::string& cp1251ProgramPath);

}  // namespace telmira::platform
