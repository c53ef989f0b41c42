/* The example product's setup program. It stands in for a real one: it
   records that it ran, with its command line and its current folder, in
   "setup-ran.txt" in its current folder, and exits.

   The same source builds for Windows (MinGW-w64, as a windowless program)
   and for the build machine, whose host installer starts it as a child
   process:

     x86_64-w64-mingw32-gcc -O2 -mwindows -static -s setup-recorder.c -o Setup.exe
     cc -O2 setup-recorder.c -o Setup.exe */
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <stdio.h>
#include <string.h>

#define RECORD "setup-ran.txt"
#define RECORD_PART "setup-ran.tmp"

/* Writes the command line as the program received it: on Windows the one
   string the system passed, elsewhere the words, each in quotes when it
   holds a space. */
static void WriteCommandLine(FILE* out, int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  fputs(GetCommandLineA(), out);
#else
  for (int i = 0; i < argc; ++i) {
    const int quote = strchr(argv[i], ' ') != NULL;
    fprintf(out, "%s%s%s%s", i > 0 ? " " : "", quote ? "\"" : "", argv[i], quote ? "\"" : "");
  }
#endif
}

static void WriteCurrentFolder(FILE* out) {
  char folder[4096] = "";
#ifdef _WIN32
  if (GetCurrentDirectoryA(sizeof folder, folder) == 0) folder[0] = '\0';
#else
  if (getcwd(folder, sizeof folder) == NULL) folder[0] = '\0';
#endif
  fputs(folder, out);
}

int main(int argc, char** argv) {
  /* Written under another name first, so a reader never sees half a record. */
  FILE* out = fopen(RECORD_PART, "w");
  if (out == NULL) return 1;
  fputs("Setup.exe ran\ncommand line:   ", out);
  WriteCommandLine(out, argc, argv);
  fputs("\ncurrent folder: ", out);
  WriteCurrentFolder(out);
  fputs("\n", out);
  if (fclose(out) != 0) return 1;
  remove(RECORD);
  return rename(RECORD_PART, RECORD) == 0 ? 0 : 1;
}
