// TELMIRA's entry point: builds the platform services and the run's context, and ends the process
// with the run's exit code.
#include <memory>
#include <string>
#include <vector>

#include "app/RunDriver.h"
#include "modem/TelmiraContext.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/layered_ini_file.h"
#include "platform/plugin_folder.h"
#include "platform/program_files.h"
#include "platform/program_info.h"
#include "platform/serial_port.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "plugins/PlugInStartUp.h"
#include "text/FileNames.h"

int main(int argc, char** argv) {
  using namespace telmira;
  platform::KeepStandardStreamsOpen();
  // The event loop comes first: it takes SIGINT and SIGTERM before any other thread exists.
  auto loop = platform::MakeSystemEventLoop(/*handleTerminationSignals=*/true);
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  std::string programPath = args[0];
  auto ui = platform::MakeTerminalUi(*loop);
  auto files = platform::MakeSystemFiles();
  auto clock = platform::MakeSystemClock();
  auto settings = platform::MakeSystemSettingsStore();
  // Run from its build folder (or any folder it was copied to), the program keeps its INI file and
  // log beside itself; installed, where the user can write, over the system-wide INI.
  platform::ProgramFiles where = platform::LocateProgramFiles(programPath);
  std::unique_ptr<platform::IniFile> ini;
  if (where.installed) {
    ini = std::make_unique<platform::LayeredIniFile>(
        platform::MakeSystemIniFile(where.iniFile),
        platform::MakeSystemIniFile(where.defaultsIniFile));
  } else {
    ini = platform::MakeSystemIniFile(ChangeFileExt(programPath, ".INI"));
  }

  TelmiraContext ctx(*ui, *files, *clock, *loop, *settings, *ini, programPath,
                     platform::ProgramVersion());
  if (where.installed) ctx.defaultLogFile = where.defaultLogFile;
  ctx.exitProcess = [](int code) { platform::ExitProcessNow(code); };
  ctx.makeSerialPort = [&loop] { return platform::MakeSystemSerialPort(*loop); };

  // ---- Plug-in start-up wiring point -------------------------------------------------------
  // The plug-in host: DataModuleCreate loads the ".plg" files of the current directory tree and
  // fills ctx.hooks. The host and the libraries live until the process ends.
  auto plugInLibraries = platform::MakeSystemDynamicLibraries();
  auto plugInFolders = platform::MakeSystemPlugInFolders();
  auto plugIns = AttachPlugInHost(ctx, *plugInLibraries, *plugInFolders);
  // ---- end of the plug-in start-up wiring point ---------------------------------------------

  platform::ExitProcessNow(ProgramStart(ctx, args));
}
