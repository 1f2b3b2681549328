/* Test plug-in for telmira.exe: both hooks fail the way plug-ins written in other languages do on
 * Windows, by raising a structured exception (here with the code a common language runtime uses
 * for its own exceptions); so does PlgInit when TELMIRA_RAISE_IN_INIT is set. */
#include <stdlib.h>
#include <windows.h>

#include "telmira_plugin.h"

static int Raise(void) {
  RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 0, NULL);
  return 0;
}

static int TELMIRA_REGISTER SaveLogLine(const char* line) {
  (void)line;
  return Raise();
}

static int TELMIRA_REGISTER Translit(const char* message) {
  (void)message;
  return Raise();
}

static const TelmiraEntry g_hooks[TELMIRA_HOOK_COUNT] = {(TelmiraEntry)SaveLogLine,
                                                         (TelmiraEntry)Translit};

TELMIRA_PLUGIN_EXPORT const TelmiraEntry* TELMIRA_STDCALL
PlgInit(void* application, TelmiraHostSendCommand sendCommand, TelmiraWriteErrorLog writeErrorLog,
        TelmiraHostMessageDlg messageDlg, TelmiraHostWriteFile writeFile,
        TelmiraSetRetResult setRetResult, int32_t one, const char* currentDirectory) {
  (void)application;
  (void)sendCommand;
  (void)writeErrorLog;
  (void)messageDlg;
  (void)writeFile;
  (void)one;
  (void)currentDirectory;
  setRetResult("Raising|1.0.7.19");
  if (getenv("TELMIRA_RAISE_IN_INIT") != NULL) Raise();
  return g_hooks;
}
