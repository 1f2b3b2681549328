// The objects a TELMIRA run shares: the platform services, RunState, the plug-in hooks and the
// state of the log writers. main creates one and hands it down; tests build it with fakes. The
// plug-in host reaches everything its callbacks need through it (SendCommand through the TDM1 it
// is given at start-up).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/serial_port.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "text/FileNames.h"
#include "text/LogFiles.h"

namespace telmira {

class TDM1;

// RunState, the plug-in hooks, the log writers' state and the services they use come from
// LogContext; the rest belongs to the modem link and the front end.
struct TelmiraContext : LogContext {
  TelmiraContext(platform::Ui& ui, platform::Files& files, platform::Clock& clock,
                 platform::EventLoop& loop, platform::SettingsStore& settings,
                 platform::IniFile& ini, std::string programPath, std::string version)
      : LogContext(ui, files, clock),
        loop(loop),
        settings(settings),
        ini(ini),
        programPath(std::move(programPath)),
        version(std::move(version)),
        defaultLogFile(ChangeFileExt(this->programPath, ".log")) {}

  platform::EventLoop& loop;
  platform::SettingsStore& settings;  // the remembered values (COMPORT, SPEED, WAIT, LOGFILE)
  platform::IniFile& ini;             // the INI file beside the program
  const std::string programPath;      // the program's own file, Windows-1251
  const std::string version;          // the file version "1.0.7.19", or empty
  // The log when no LOGFILE is set: the program's path with ".log", or where an installed program
  // keeps it (platform::LocateProgramFiles).
  std::string defaultLogFile;

  // Absolute paths start with "/", the option prefix: an argument that starts with "/" and is not
  // one of the options is then the recipients argument.
  bool slashStartsPaths = platform::kSlashStartsAbsolutePaths;

  // The exit code with which the time limit ends the run: 0, and 200 once every message of the run
  // was accepted and nothing is left to send. The event loop's deadline ends with the same code.
  int timeLimitExitCode = 0;
  void SetTimeLimitExitCode(int code) {
    timeLimitExitCode = code;
    loop.SetDeadlineExitCode(code);
  }

  // A -LF path too long to be remembered: the run still uses it (empty: none such).
  std::string unrememberedLogFile;

  // Ends the process at once with the code, without clean-up (the watchdog). Tests make it throw.
  std::function<void(int)> exitProcess;
  // The serial component of the data module; called once when DM1 is created.
  std::function<std::unique_ptr<platform::SerialPort>()> makeSerialPort;
  // The plug-in start-up, run by DataModuleCreate after the port settings; empty without a host.
  std::function<void(TDM1&)> plugInStartUp;
  // Told of every port error event the data module takes (noise 0): its place and code, and the
  // text "PORT: message" it logs. The run driver feeds its diagnostics from it; may be empty.
  std::function<void(int place, int code, const std::string& text)> onPortError;
  // Where no counter can be kept, the fast mode's references start from this value: a different
  // one in every run.
  std::function<std::uint32_t()> referenceSeed = [] { return std::random_device{}(); };
  // Told of each reason the run ends without sending (the run driver's diagnostics); may be empty.
  std::function<void(const std::string& text)> tellCause;
};

}  // namespace telmira
