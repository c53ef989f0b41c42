/* Reads a program's version information as Windows shows it (Explorer's
   Properties, Details) in the Wine tests of the installer's identity.

   Usage: version-probe.exe PROGRAM REPORT
   Writes into the file REPORT, in UTF-8, one line each:
     fixed FILE-VERSION PRODUCT-VERSION   (the numbers, as A.B.C.D)
     KEY=VALUE                            for ProductName, CompanyName,
                                          ProductVersion, FileVersion,
                                          LegalCopyright, FileDescription
                                          (keys without a value are left out)
     icons N                              the icons the program holds
   through GetFileVersionInfoW and VerQueryValueW, in the first language
   the program's translation table names. Exits 0, or 2 when the program
   has no version information. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>

static void WriteUtf8(HANDLE file, const wchar_t* text) {
  char utf8[4 * 1024];
  DWORD written = 0;
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, (int)sizeof(utf8), NULL, NULL);
  if (length > 1) WriteFile(file, utf8, (DWORD)(length - 1), &written, NULL);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 1;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 2;
  void* info = malloc(size);
  if (info == NULL || !GetFileVersionInfoW(argv[1], 0, size, info)) return 2;

  HANDLE report = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (report == INVALID_HANDLE_VALUE) return 1;
  wchar_t line[2048];

  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (VerQueryValueW(info, L"\\", (void**)&fixed, &length) && fixed != NULL) {
    swprintf(line, 2048, L"fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
             LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
             LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
             LOWORD(fixed->dwProductVersionLS));
    WriteUtf8(report, line);
  }

  struct {
    WORD language, codePage;
  }* translation = NULL;
  if (VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &length) &&
      length >= 4) {
    static const wchar_t* const keys[] = {L"ProductName",    L"CompanyName",   L"ProductVersion",
                                          L"FileVersion",    L"LegalCopyright", L"FileDescription"};
    for (int i = 0; i < 6; ++i) {
      wchar_t path[128];
      swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
               translation->codePage, keys[i]);
      wchar_t* value = NULL;
      if (VerQueryValueW(info, path, (void**)&value, &length) && value != NULL && length > 0) {
        swprintf(line, 2048, L"%ls=%ls\n", keys[i], value);
        WriteUtf8(report, line);
      }
    }
  }
  swprintf(line, 2048, L"icons %u\n", ExtractIconExW(argv[1], -1, NULL, NULL, 0));
  WriteUtf8(report, line);
  CloseHandle(report);
  return 0;
}
