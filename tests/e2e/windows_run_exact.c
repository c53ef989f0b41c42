/* Starts a program with an exact command line in the Wine end-to-end tests
   and reports its exit code.

   Usage: run-exact.exe REPORT PROGRAM TAIL-FILE
   Starts PROGRAM with the command line: PROGRAM in double quotes, then the
   text of the file TAIL-FILE (UTF-8) as it is, blanks and quotes included;
   an empty file gives the quoted program alone. Waits for it to end and
   writes its exit code, all 32 bits, as a decimal number into the file
   REPORT. A command line given to Wine from a Linux shell is rebuilt from
   the separate arguments, with quotes of Wine's choosing, and an exit code
   reaches the shell only modulo 256: neither shows what a program meets on
   Windows. Exits with 0 when it wrote the report, 1 on a wrong call, 2 when
   the program could not be started. Build with -municode. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#define TAIL_BYTES 8192

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 1;

  static char tail[TAIL_BYTES];
  DWORD tailSize = 0;
  HANDLE file = CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const BOOL read = ReadFile(file, tail, TAIL_BYTES, &tailSize, NULL);
  CloseHandle(file);
  if (!read || tailSize == TAIL_BYTES) return 1;

  static wchar_t commandLine[32768];
  const size_t programLength = wcslen(argv[2]);
  if (programLength + 3 + TAIL_BYTES >= 32768) return 1;
  commandLine[0] = L'"';
  wcscpy(commandLine + 1, argv[2]);
  commandLine[programLength + 1] = L'"';
  int tailLength = 0;
  if (tailSize > 0) {
    tailLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, tail, (int)tailSize,
                                     commandLine + programLength + 2, TAIL_BYTES);
    if (tailLength == 0) return 1;
  }
  commandLine[programLength + 2 + tailLength] = L'\0';

  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessW(argv[2], commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                      &process))
    return 2;
  CloseHandle(process.hThread);
  DWORD exitCode = 0;
  WaitForSingleObject(process.hProcess, INFINITE);
  if (!GetExitCodeProcess(process.hProcess, &exitCode)) return 2;
  CloseHandle(process.hProcess);

  FILE* report = _wfopen(argv[1], L"w");
  if (report == NULL) return 1;
  fprintf(report, "%lu\n", (unsigned long)exitCode);
  return fclose(report) == 0 ? 0 : 1;
}
