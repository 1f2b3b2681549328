// Platform layer, Windows: where TELMIRA keeps its INI file and log. No system call lives here.
#include "platform/program_files.h"

namespace telmira::platform {

// The Windows program keeps its INI file and its log beside itself, as it always has.
ProgramFiles LocateProgramFiles(const std::string& /*cp1251ProgramPath*/) { return {}; }

}  // namespace telmira::platform
