/*
 * Lists the values of HKEY_CURRENT_USER\Software\Orvanta\TELMIRA, one line each:
 *     NAME <TAB> TYPE <TAB> DATA SIZE <TAB> VALUE
 * TYPE is REG_SZ, REG_DWORD or the number of another type; VALUE is a text up to its first NUL,
 * the decimal number of a REG_DWORD, or nothing. Exit code 0, 2 when the key does not exist.
 * With /delete the key is deleted instead (exit code 0 also when it did not exist).
 * With /desktop it only brings up the window station's desktop (under Wine the prefix's desktop
 * process starts then) and ends with 0, 3 when there is none.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static const char kKey[] = "Software\\Orvanta\\TELMIRA";

int main(int argc, char** argv) {
  HKEY key;
  DWORD index;
  if (argc > 1 && strcmp(argv[1], "/desktop") == 0) return GetDesktopWindow() != NULL ? 0 : 3;
  if (argc > 1 && strcmp(argv[1], "/delete") == 0) {
    LONG result = RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? 0 : 1;
  }
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 2;
  for (index = 0;; ++index) {
    char name[256];
    unsigned char data[4096];
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (RegEnumValueA(key, index, name, &nameSize, NULL, &type, data, &dataSize) != ERROR_SUCCESS)
      break;
    if (type == REG_SZ) {
      printf("%s\tREG_SZ\t%lu\t%.*s\n", name, (unsigned long)dataSize,
             (int)strnlen((const char*)data, dataSize), (const char*)data);
    } else if (type == REG_DWORD && dataSize == 4) {
      DWORD value;
      memcpy(&value, data, 4);
      printf("%s\tREG_DWORD\t4\t%lu\n", name, (unsigned long)value);
    } else {
      printf("%s\t%lu\t%lu\t\n", name, (unsigned long)type, (unsigned long)dataSize);
    }
  }
  RegCloseKey(key);
  return 0;
}
