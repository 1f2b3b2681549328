/*
 * Example plug-in: takes over TELMIRA's transliteration with the passport-style scheme (the Latin
 * spelling of machine-readable travel documents: Zh, Kh, Ts, Shch, Iu, Ia, the soft sign dropped).
 *
 * Use: put passport_translit.plg in the folder you start TELMIRA from (or below it), name it in the
 * program's INI file, and send with -T:
 *     [PlugIns]
 *     Translit=/home/me/sms/passport_translit.plg
 */
#include <stdlib.h>
#include <string.h>

#include "telmira_plugin.h"

static TelmiraSetRetResult g_setRetResult;

/* The Latin spelling of each Cyrillic letter of Windows-1251, in capitals; NULL: not a letter. */
static const char* Spelling(unsigned char c) {
  static const char* const kRussian[32] = {
      "A", "B", "V", "G", "D", "E",  "ZH", "Z",  "I",  "I",    "K",  "L", "M", "N", "O",  "P",
      "R", "S", "T", "U", "F", "KH", "TS", "CH", "SH", "SHCH", "IE", "Y", "",  "E", "IU", "IA"};
  if (c >= 0xC0) return kRussian[(c - 0xC0) & 31];
  switch (c) {
    case 0xA8:
    case 0xB8:
      return "E"; /* Yo */
    case 0xAA:
    case 0xBA:
      return "IE"; /* Ukrainian Ye */
    case 0xB2:
    case 0xB3:
      return "I"; /* Ukrainian I */
    case 0xAF:
    case 0xBF:
      return "I"; /* Yi */
    case 0xA5:
    case 0xB4:
      return "G"; /* Ghe with upturn */
    case 0xA1:
    case 0xA2:
      return "U"; /* short U */
    default:
      return NULL;
  }
}

static int IsCapital(unsigned char c) {
  return (c >= 0xC0 && c <= 0xDF) || c == 0xA8 || c == 0xAA || c == 0xB2 || c == 0xAF ||
         c == 0xA5 || c == 0xA1;
}

static int IsSmallLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || c >= 0xE0 || c == 0xB8 || c == 0xBA || c == 0xB3 || c == 0xBF ||
         c == 0xB4 || c == 0xA2;
}

/* Hook entry 1: the message in, the transliterated text out through SetRetResult. */
static int TELMIRA_REGISTER Translit(const char* message) {
  size_t length = strlen(message);
  /* No letter gives more than four Latin letters. */
  char* out = (char*)malloc(length * 4 + 1);
  size_t n = 0;
  size_t i;
  if (out == NULL) return 1;
  for (i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)message[i];
    const char* latin = Spelling(c);
    size_t k;
    if (latin == NULL) {
      out[n++] = (char)c;
      continue;
    }
    for (k = 0; latin[k] != '\0'; ++k) {
      char letter = latin[k];
      /* A small letter is spelled small; a capital before a small letter gives "Zh", else "ZH". */
      int small = !IsCapital(c) ||
                  (k > 0 && i + 1 < length && IsSmallLetter((unsigned char)message[i + 1]));
      out[n++] = small ? (char)(letter - 'A' + 'a') : letter;
    }
  }
  out[n] = '\0';
  g_setRetResult(out); /* the host copies the text */
  free(out);
  return 0;
}

static const TelmiraEntry g_hooks[TELMIRA_HOOK_COUNT] = {NULL, (TelmiraEntry)Translit};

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
  g_setRetResult = setRetResult;
  setRetResult("Passport-style transliteration|1.0.7.19");
  return g_hooks;
}
