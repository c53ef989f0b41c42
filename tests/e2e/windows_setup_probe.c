/* Stands in for a product's setup program in the Wine end-to-end tests:
   writes "setup-ran.txt" into its current folder with two lines, its
   command line and its current folder, in UTF-8, then exits. When the
   environment names a file in TAVO_PROBE_RECORD, the same record goes there
   first, so that a start is seen even where the current folder cannot take
   a file (a full disk). The wide calls are used throughout: a folder whose
   name the ANSI code page cannot express must be recorded as it is.
   For the tests of an installer that waits for its setup program, the
   probe then sleeps TAVO_PROBE_SLEEP_MS milliseconds, creates the file
   named in TAVO_PROBE_ENDED (the moment it ends, seen from outside) and
   exits with the code TAVO_PROBE_EXIT_CODE (decimal, any 32 bits). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>
#include <string.h>

static void WriteLine(HANDLE file, const wchar_t* text) {
  char utf8[4 * 2048];
  DWORD written = 0;
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, (int)sizeof(utf8), NULL, NULL);
  if (length > 1) WriteFile(file, utf8, (DWORD)(length - 1), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

/* Writes the record under a temporary name first, so that nobody ever
   reads half a file, then gives it its name. */
static BOOL WriteRecord(const wchar_t* temporary, const wchar_t* name, const wchar_t* folder) {
  HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  WriteLine(file, GetCommandLineW());
  WriteLine(file, folder);
  CloseHandle(file);
  return MoveFileExW(temporary, name, MOVEFILE_REPLACE_EXISTING);
}

/* The number in the environment variable name; 0 when it is unset. */
static DWORD NumberFromEnvironment(const wchar_t* name) {
  wchar_t text[32];
  const DWORD length = GetEnvironmentVariableW(name, text, 32);
  return length > 0 && length < 32 ? (DWORD)wcstoul(text, NULL, 10) : 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t outside[MAX_PATH + 1];
  wchar_t outsideTemporary[MAX_PATH + 5];
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  if (GetCurrentDirectoryW(MAX_PATH + 1, folder) == 0) folder[0] = L'\0';
  const DWORD length = GetEnvironmentVariableW(L"TAVO_PROBE_RECORD", outside, MAX_PATH + 1);
  if (length > 0 && length < MAX_PATH + 1) {
    wcscpy(outsideTemporary, outside);
    wcscat(outsideTemporary, L".tmp");
    WriteRecord(outsideTemporary, outside, folder);
  }
  if (!WriteRecord(L"setup-ran.tmp", L"setup-ran.txt", folder)) return 1;
  Sleep(NumberFromEnvironment(L"TAVO_PROBE_SLEEP_MS"));
  const DWORD ended = GetEnvironmentVariableW(L"TAVO_PROBE_ENDED", outside, MAX_PATH + 1);
  if (ended > 0 && ended < MAX_PATH + 1)
    CloseHandle(CreateFileW(outside, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL));
  return (int)NumberFromEnvironment(L"TAVO_PROBE_EXIT_CODE");
}
