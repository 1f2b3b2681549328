/*
 * Example plug-in: asks the modem for its signal quality ("AT+CSQ", 3GPP TS 27.007 8.5) when
 * TELMIRA starts, and writes the answer into the program's log and into "signal-quality.txt" in
 * the folder TELMIRA was started from. It offers no hooks.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "telmira_plugin.h"

/* "+CSQ: <rssi>,<ber>": rssi 0..31 stands for -113 dBm and up in steps of 2 dBm, 99 for unknown.
 * The answer's line breaks ("+CSQ: 21,99" CR LF CR LF "OK") become single blanks. */
static void DescribeAnswer(const char* answer, char* out, size_t size) {
  char flat[256];
  size_t n = 0;
  const char* csq = strstr(answer, "+CSQ:");
  int rssi = -1, ber = -1;
  for (; *answer != '\0' && n + 1 < sizeof flat; ++answer) {
    char c = (*answer == '\r' || *answer == '\n') ? ' ' : *answer;
    if (c == ' ' && n > 0 && flat[n - 1] == ' ') continue;
    flat[n++] = c;
  }
  flat[n] = '\0';
  if (csq != NULL && sscanf(csq + 5, " %d,%d", &rssi, &ber) == 2 && rssi >= 0 && rssi <= 31) {
    snprintf(out, size, "Signal quality: %s (%d dBm)", flat, -113 + 2 * rssi);
  } else {
    snprintf(out, size, "Signal quality: %s", flat);
  }
}

TELMIRA_PLUGIN_EXPORT const TelmiraEntry* TELMIRA_STDCALL
PlgInit(void* application, TelmiraHostSendCommand sendCommand, TelmiraWriteErrorLog writeErrorLog,
        TelmiraHostMessageDlg messageDlg, TelmiraHostWriteFile writeFile,
        TelmiraSetRetResult setRetResult, int32_t one, const char* currentDirectory) {
  char line[512];
  char* fileName;
  const char* answer;
  size_t folderLength = strlen(currentDirectory);
  (void)application;
  (void)messageDlg;
  (void)one;

  /* The answer belongs to the host and lives until the next command: use it before that. */
  answer = sendCommand("AT+CSQ\r");
  if (answer != NULL) {
    DescribeAnswer(answer, line, sizeof line);
  } else {
    snprintf(line, sizeof line, "Signal quality: no answer from the modem");
  }
  writeErrorLog(line);

  fileName = (char*)malloc(folderLength + sizeof "/signal-quality.txt");
  if (fileName != NULL) {
    memcpy(fileName, currentDirectory, folderLength);
    /* The root folder already ends in "/". */
    strcpy(fileName + folderLength, folderLength > 0 && currentDirectory[folderLength - 1] == '/'
                                        ? "signal-quality.txt"
                                        : "/signal-quality.txt");
    strncat(line, "\n", sizeof line - strlen(line) - 1);
    writeFile(fileName, line);
    free(fileName);
  }
  setRetResult("Signal quality report (AT+CSQ)|1.0.7.19");
  return NULL;
}
