/*
 * Example plug-in: takes over TELMIRA's log writing and writes every log line as one JSON object
 * per line (UTF-8), for log collectors:
 *     {"time":"05.03.24 14:07:09","text":"Phone: +79261234567"}
 * The file is "telmira-log.jsonl" in the folder TELMIRA was started from, or the file named by the
 * environment variable TELMIRA_JSON_LOG. When the file cannot be written the hook reports failure
 * and TELMIRA writes the line into its own log instead.
 *
 * Use: name it in the program's INI file:
 *     [PlugIns]
 *     SaveLogFile=/home/me/sms/json_log.plg
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "telmira_plugin.h"

static char* g_fileName;

/* Unicode code points of Windows-1251 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. The one unused
 * code (0x98) is kept as the control character U+0098. */
static const unsigned short kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

/* Appends the Windows-1251 text as UTF-8; with `json`, escaped for a JSON string. Returns the new
 * length; `out` holds at least 6 bytes per input byte. */
static size_t PutText(char* out, size_t n, const char* text, size_t length, int json) {
  size_t i;
  for (i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    unsigned code = c < 0x80 ? c : c < 0xC0 ? kHighHalf[c - 0x80] : 0x0410u + (c - 0xC0u);
    if (json && (code == '"' || code == '\\')) {
      out[n++] = '\\';
      out[n++] = (char)code;
    } else if (json && code < 0x20) {
      n += (size_t)sprintf(out + n, "\\u%04x", code);
    } else if (code < 0x80) {
      out[n++] = (char)code;
    } else if (code < 0x800) {
      out[n++] = (char)(0xC0 | (code >> 6));
      out[n++] = (char)(0x80 | (code & 0x3F));
    } else {
      out[n++] = (char)(0xE0 | (code >> 12));
      out[n++] = (char)(0x80 | ((code >> 6) & 0x3F));
      out[n++] = (char)(0x80 | (code & 0x3F));
    }
  }
  return n;
}

/* Hook entry 0: one log line, "date TAB [mark TAB] text". */
static int TELMIRA_REGISTER SaveLogLine(const char* line) {
  const char* tab = strchr(line, '\t');
  size_t dateLength = tab != NULL ? (size_t)(tab - line) : 0;
  const char* text = tab != NULL ? tab + 1 : line;
  size_t length = strlen(line);
  char* json = (char*)malloc(length * 6 + 32);
  size_t n = 0;
  FILE* file;
  int failed;
  if (json == NULL || g_fileName == NULL) {
    free(json);
    return 1;
  }
  n += (size_t)sprintf(json + n, "{\"time\":\"");
  n = PutText(json, n, line, dateLength, 1);
  n += (size_t)sprintf(json + n, "\",\"text\":\"");
  n = PutText(json, n, text, strlen(text), 1);
  n += (size_t)sprintf(json + n, "\"}\n");
  file = fopen(g_fileName, "ab");
  if (file == NULL) {
    free(json);
    return 1;
  }
  failed = fwrite(json, 1, n, file) != n;
  failed |= fclose(file) != 0;
  free(json);
  return failed;
}

static const TelmiraEntry g_hooks[TELMIRA_HOOK_COUNT] = {(TelmiraEntry)SaveLogLine};

TELMIRA_PLUGIN_EXPORT const TelmiraEntry* TELMIRA_STDCALL
PlgInit(void* application, TelmiraHostSendCommand sendCommand, TelmiraWriteErrorLog writeErrorLog,
        TelmiraHostMessageDlg messageDlg, TelmiraHostWriteFile writeFile,
        TelmiraSetRetResult setRetResult, int32_t one, const char* currentDirectory) {
  const char* chosen = getenv("TELMIRA_JSON_LOG");
  size_t length;
  (void)application;
  (void)sendCommand;
  (void)messageDlg;
  (void)writeFile;
  (void)one;
  free(g_fileName);
  if (chosen != NULL && chosen[0] != '\0') {
    g_fileName = (char*)malloc(strlen(chosen) + 1);
    if (g_fileName != NULL) strcpy(g_fileName, chosen);
  } else {
    /* The folder arrives as Windows-1251; the file system wants UTF-8. */
    length = strlen(currentDirectory);
    g_fileName = (char*)malloc(length * 3 + sizeof "/telmira-log.jsonl");
    if (g_fileName != NULL) {
      size_t n = PutText(g_fileName, 0, currentDirectory, length, 0);
      strcpy(g_fileName + n,
             n > 0 && g_fileName[n - 1] == '/' ? "telmira-log.jsonl" : "/telmira-log.jsonl");
    }
  }
  if (g_fileName == NULL) writeErrorLog("JSON log: out of memory, the program keeps its own log");
  setRetResult("JSON lines log|1.0.7.19");
  return g_hooks;
}

/* Called only when the host discards this copy as a duplicate of a file already loaded. */
TELMIRA_PLUGIN_EXPORT void PlgDestroy(void) {
  free(g_fileName);
  g_fileName = NULL;
}
