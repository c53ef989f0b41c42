/* Answers the installer's message box in the Wine end-to-end test.

   Usage: answer-box.exe CAPTION REPORT SECONDS
   Waits up to SECONDS for a top-level window titled CAPTION, writes its
   message text and its owner window's title into the file REPORT (one line
   each), then presses its OK button. Exits with 0 when it answered a box,
   2 when none came. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#define BOX_TEXT_ID 0xFFFF /* the message box's text control */

static void WriteLine(HANDLE file, const char* text) {
  DWORD written = 0;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const char* caption = argv[1];
  const DWORD deadline = GetTickCount() + (DWORD)atoi(argv[3]) * 1000u;

  HWND box = NULL;
  while (box == NULL) {
    box = FindWindowA(NULL, caption);
    if (box == NULL) {
      if ((LONG)(GetTickCount() - deadline) > 0) return 2;
      Sleep(200);
    }
  }
  Sleep(500); /* let the box finish its own set-up */

  char text[2048] = "";
  char owner[512] = "";
  GetDlgItemTextA(box, BOX_TEXT_ID, text, sizeof(text));
  HWND ownerWindow = GetWindow(box, GW_OWNER);
  if (ownerWindow != NULL) GetWindowTextA(ownerWindow, owner, sizeof(owner));

  HANDLE file = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    WriteLine(file, text);
    WriteLine(file, owner);
    CloseHandle(file);
  }
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  return 0;
}
