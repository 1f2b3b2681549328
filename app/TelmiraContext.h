// The objects a TELMIRA run shares: the platform services, RunState, the plug-in hooks and the
// state of the log writers. main creates one and hands it down; tests build it with fakes. The
// plug-in host reaches everything its callbacks need through it (SendCommand through the TDM1 it
// is given at start-up).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/FileNames.h"
#include "app/RunState.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "plugins/PlugInHooks.h"

namespace telmira {

class TDM1;
class RunDiagnostics;

struct TelmiraContext {
  TelmiraContext(platform::Ui& ui, platform::Files& files, platform::Clock& clock,
                 platform::EventLoop& loop, platform::SettingsStore& settings,
                 platform::IniFile& ini, std::string programPath, std::string version)
      : ui(ui),
        files(files),
        clock(clock),
        loop(loop),
        settings(settings),
        ini(ini),
        programPath(std::move(programPath)),
        version(std::move(version)),
        defaultLogFile(ChangeFileExt(this->programPath, ".log")) {}

  platform::Ui& ui;
  platform::Files& files;
  platform::Clock& clock;
  platform::EventLoop& loop;
  platform::SettingsStore& settings;  // the remembered values (COMPORT, SPEED, WAIT, LOGFILE)
  platform::IniFile& ini;             // the INI file beside the program
  const std::string programPath;      // the program's own file, Windows-1251
  const std::string version;          // the file version "1.0.7.19", or empty
  // The log when no LOGFILE is set: the program's path with ".log", or where an installed program
  // keeps it (platform::LocateProgramFiles).
  std::string defaultLogFile;

  RunState state;
  PlugInHooks hooks;

  // Ends the process at once with the code, without clean-up (the watchdog). Tests make it throw.
  std::function<void(int)> exitProcess;
  // The serial component of the data module; called once when DM1 is created.
  std::function<std::unique_ptr<platform::SerialPort>()> makeSerialPort;
  // The plug-in start-up, run by DataModuleCreate after the port settings; empty without a host.
  std::function<void(TDM1&)> plugInStartUp;
  // Told of every port error event the data module takes (noise 0): its place and code, and the
  // text "PORT: message" it logs. The run driver feeds its diagnostics from it; may be empty.
  std::function<void(int place, int code, const std::string& text)> onPortError;
  // The side lines of the run in progress (set by the run driver while it runs), or none.
  RunDiagnostics* diagnostics = nullptr;

  // LogWriteHandle and EmulationWriteHandle: true while a write of that file is in progress. A
  // line written meanwhile (re-entered through message processing) waits in the queue and is
  // written when the first write ends, in order.
  bool logWriteBusy = false;
  bool emulationWriteBusy = false;
  std::deque<std::string> pendingLogLines;
  std::deque<std::string> pendingEmulation;
};

}  // namespace telmira
