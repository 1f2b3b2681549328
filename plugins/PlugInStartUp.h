// Attaches the plug-in host to a TELMIRA run: the host's view of RunState, the INI file and the
// data module, and the start-up that DataModuleCreate runs.
#pragma once

#include <memory>

#include "modem/TelmiraContext.h"
#include "platform/dynamic_library.h"
#include "platform/plugin_folder.h"

namespace telmira {

class TDM1;
class TPlugInHost;

// Owns the host for the whole run (plug-ins stay loaded until the process ends).
class PlugInRuntime {
 public:
  virtual ~PlugInRuntime() = default;
  virtual TPlugInHost& Host() = 0;
};

// Sets ctx.plugInStartUp: when DM1 is created, the host announces the program's own version
// (TELMIRA_VERSION_TEXT), loads the plug-ins of the current directory tree and fills ctx.hooks.
// Keep the result alive for as long as ctx.
std::unique_ptr<PlugInRuntime> AttachPlugInHost(TelmiraContext& ctx,
                                                platform::DynamicLibraries& libraries,
                                                platform::PlugInFolders& folders);

}  // namespace telmira
