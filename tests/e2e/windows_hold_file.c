/* Holds a file open without sharing, as another program that has it in use
   would, in the Wine fault tests.

   Usage: hold-file.exe FILE READY STOP SECONDS
   Opens (or creates) FILE for reading and writing with no sharing at all,
   so that nobody else can open, replace or delete it; then creates the file
   READY and keeps FILE open until the file STOP exists or SECONDS have
   passed. Exits with 0 after holding it, 2 when FILE could not be opened. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 5) return 1;
  const DWORD deadline = GetTickCount() + (DWORD)atoi(argv[4]) * 1000u;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) return 2;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES &&
         (LONG)(GetTickCount() - deadline) < 0) {
    Sleep(100);
  }
  CloseHandle(held);
  return 0;
}
