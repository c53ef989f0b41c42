/* Answers the installer's message box in the Wine end-to-end tests.

   Usage: answer-box.exe CAPTION REPORT SECONDS
   Waits up to SECONDS for a top-level window titled CAPTION, writes into the
   file REPORT its message text and its owner window's title (one line each)
   and, while the box is still up, the text of the owner's line that names
   the work folder (item 1003 of the progress dialog, which itself ends in a
   line feed followed by the folder), then presses its OK button. The texts
   are read with the wide calls and written in UTF-8, so that the report
   shows exactly what the windows show, whatever the ANSI code page. Exits
   with 0 when it answered a box, 2 when none came. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>

#define BOX_TEXT_ID 0xFFFF  /* the message box's text control */
#define OWNER_TEXT_ID 1003  /* the progress dialog's folder line */

static void WriteLine(HANDLE file, const wchar_t* text) {
  char utf8[4 * 2048];
  DWORD written = 0;
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, (int)sizeof(utf8), NULL, NULL);
  if (length > 1) WriteFile(file, utf8, (DWORD)(length - 1), &written, NULL);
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

  wchar_t text[2048] = L"";
  wchar_t owner[512] = L"";
  wchar_t ownerLine[1024] = L"";
  GetDlgItemTextW(box, BOX_TEXT_ID, text, 2048);
  HWND ownerWindow = GetWindow(box, GW_OWNER);
  if (ownerWindow != NULL) {
    GetWindowTextW(ownerWindow, owner, 512);
    GetDlgItemTextW(ownerWindow, OWNER_TEXT_ID, ownerLine, 1024);
  }

  HANDLE file = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    WriteLine(file, text);
    WriteLine(file, owner);
    WriteLine(file, ownerLine);
    CloseHandle(file);
  }
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  return 0;
}
