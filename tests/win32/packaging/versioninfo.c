/*
 * Prints what a file's version resource says, read with GetFileVersionInfo as Explorer and
 * installers read it, one line each:
 *     translation: 0409 04B0
 *     CompanyName: Orvanta            (and the other string values, "(none)" when missing)
 *     fixed version: 1.0.7.19
 *     icon: yes
 * Exit code 0, 1 when the file has no version resource.
 */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  static const char* const names[] = {"CompanyName",   "FileDescription",  "FileVersion",
                                      "InternalName",  "OriginalFilename", "ProductName",
                                      "ProductVersion"};
  DWORD ignored = 0, size;
  char* info;
  WORD* translation = NULL;
  UINT length = 0;
  VS_FIXEDFILEINFO* fixed = NULL;
  HMODULE module;
  size_t i;
  if (argc != 2) {
    fprintf(stderr, "usage: versioninfo FILE\n");
    return 64;
  }
  size = GetFileVersionInfoSizeA(argv[1], &ignored);
  info = size ? (char*)malloc(size) : NULL;
  if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    printf("no version resource\n");
    return 1;
  }
  if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&translation, &length) ||
      length < 4) {
    printf("no translation\n");
    return 1;
  }
  printf("translation: %04X %04X\n", translation[0], translation[1]);
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    char query[128];
    char* value = NULL;
    snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\%s", translation[0], translation[1],
             names[i]);
    if (VerQueryValueA(info, query, (void**)&value, &length) && value != NULL) {
      printf("%s: %s\n", names[i], value);
    } else {
      printf("%s: (none)\n", names[i]);
    }
  }
  if (VerQueryValueA(info, "\\", (void**)&fixed, &length)) {
    printf("fixed version: %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
           LOWORD(fixed->dwFileVersionLS));
  }
  module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  printf("icon: %s\n",
         module != NULL && FindResourceA(module, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON) != NULL
             ? "yes"
             : "no");
  free(info);
  return 0;
}
