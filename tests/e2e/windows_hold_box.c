/* Holds the installer's message box for a screenshot.

   Usage: hold-box.exe CAPTION REPORT GO SECONDS
   Waits up to SECONDS for a top-level window titled CAPTION, moves it just
   below its owner window (the progress dialog) so that both can be seen
   whole, and writes into the file REPORT the screen rectangles of the box
   and of its owner, one line each as "LEFT TOP RIGHT BOTTOM". Then it waits
   for the file GO to exist (again up to SECONDS) and presses the box's OK
   button. Exits with 0 when it held a box, 2 when none came. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#define GAP 12 /* pixels between the owner and the moved box */

static BOOL TimeIsUp(DWORD deadline) { return (LONG)(GetTickCount() - deadline) > 0; }

int main(int argc, char** argv) {
  if (argc != 5) return 1;
  const DWORD seconds = (DWORD)atoi(argv[4]) * 1000u;
  DWORD deadline = GetTickCount() + seconds;

  HWND box;
  while ((box = FindWindowA(NULL, argv[1])) == NULL) {
    if (TimeIsUp(deadline)) return 2;
    Sleep(100);
  }
  Sleep(500); /* let the box finish its own set-up */

  RECT boxRect, ownerRect;
  GetWindowRect(box, &boxRect);
  HWND owner = GetWindow(box, GW_OWNER);
  if (owner != NULL) {
    GetWindowRect(owner, &ownerRect);
    const int width = boxRect.right - boxRect.left;
    int left = (ownerRect.left + ownerRect.right - width) / 2;
    if (left < 0) left = 0;
    SetWindowPos(box, NULL, left, ownerRect.bottom + GAP, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetForegroundWindow(box); /* an active caption, as a user would see it */
    RedrawWindow(owner, NULL, NULL, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
    Sleep(1000); /* both windows repaint */
    GetWindowRect(box, &boxRect);
    GetWindowRect(owner, &ownerRect);
  } else {
    ownerRect = boxRect;
  }

  /* Written under another name first, so the reader never sees half of it. */
  char part[MAX_PATH + 8];
  snprintf(part, sizeof part, "%s.part", argv[2]);
  FILE* report = fopen(part, "w");
  if (report == NULL) return 1;
  fprintf(report, "%ld %ld %ld %ld\n%ld %ld %ld %ld\n", boxRect.left, boxRect.top,
          boxRect.right, boxRect.bottom, ownerRect.left, ownerRect.top, ownerRect.right,
          ownerRect.bottom);
  fclose(report);
  if (!MoveFileExA(part, argv[2], MOVEFILE_REPLACE_EXISTING)) return 1;

  deadline = GetTickCount() + seconds;
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES && !TimeIsUp(deadline)) Sleep(100);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  return 0;
}
