/* A program that imports version.dll the ordinary way, for the Wine test of
   planted libraries: run beside a planted copy, it shows whether this Wine
   takes a DLL from the program's own folder at all. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv) {
  DWORD handle = 0;
  (void)argc;
  /* The result does not matter; the call only makes the import real. */
  return GetFileVersionInfoSizeA(argv[0], &handle) != 0 ? 0 : 1;
}
