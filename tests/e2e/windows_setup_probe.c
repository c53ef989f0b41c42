/* Stands in for a product's setup program in the Wine end-to-end tests:
   writes "setup-ran.txt" into its current folder with two lines, its
   command line and its current folder, then exits. When the environment
   names a file in TAVO_PROBE_RECORD, the same record goes there first, so
   that a start is seen even where the current folder cannot take a file
   (a full disk). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

static void WriteLine(HANDLE file, const char* text) {
  DWORD written = 0;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

/* Writes the record under a temporary name first, so that nobody ever
   reads half a file, then gives it its name. */
static BOOL WriteRecord(const char* temporary, const char* name, const char* folder) {
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  WriteLine(file, GetCommandLineA());
  WriteLine(file, folder);
  CloseHandle(file);
  return MoveFileExA(temporary, name, MOVEFILE_REPLACE_EXISTING);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  char folder[MAX_PATH + 1];
  char outside[MAX_PATH + 1];
  char outsideTemporary[MAX_PATH + 5];
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  if (GetCurrentDirectoryA(sizeof(folder), folder) == 0) folder[0] = '\0';
  const DWORD length = GetEnvironmentVariableA("TAVO_PROBE_RECORD", outside, sizeof(outside));
  if (length > 0 && length < sizeof(outside)) {
    strcpy(outsideTemporary, outside);
    strcat(outsideTemporary, ".tmp");
    WriteRecord(outsideTemporary, outside, folder);
  }
  return WriteRecord("setup-ran.tmp", "setup-ran.txt", folder) ? 0 : 1;
}
