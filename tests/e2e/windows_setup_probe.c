/* Stands in for a product's setup program in the Wine end-to-end test:
   writes "setup-ran.txt" into its current folder with two lines, its
   command line and its current folder, then exits. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

static void WriteLine(HANDLE file, const char* text) {
  DWORD written = 0;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  char folder[MAX_PATH + 1];
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  if (GetCurrentDirectoryA(sizeof(folder), folder) == 0) folder[0] = '\0';
  /* Written under another name first, so the test never reads half a file. */
  HANDLE file = CreateFileA("setup-ran.tmp", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  WriteLine(file, GetCommandLineA());
  WriteLine(file, folder);
  CloseHandle(file);
  return MoveFileA("setup-ran.tmp", "setup-ran.txt") ? 0 : 1;
}
