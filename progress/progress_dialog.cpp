#include "progress/progress_dialog.h"

#include <cstring>

#include "payload/extraction_worker.h"
#include "resources/resource_ids.h"
#include "startup/process_state.h"

namespace tavo {
namespace {

constexpr int kDialogTextSize = 512;

std::intptr_t InitDialog(platform::WindowHandle dialog) {
  platform::WindowHandle text = platform::GetDlgItem(dialog, TAVO_IDC_TEXT);
  char buffer[kDialogTextSize] = {};
  platform::GetWindowTextA(text, buffer, kDialogTextSize);
  std::strncat(buffer, WorkFolder, kDialogTextSize - 1 - std::strlen(buffer));
  platform::SetWindowTextA(text, buffer);

  platform::IconHandle icon = platform::LoadIconA(ProgramInstance, TAVO_IDI_MAIN);
  platform::SetClassLongA(dialog, platform::kGclHIcon, reinterpret_cast<std::intptr_t>(icon));

  // The worker's first act is to read ProgressDialog.
  ProgressDialog = dialog;
  if (!platform::CreateThread(ExtractionWorker, nullptr)) {
    // Without a worker nothing would ever end the dialog; the start-up then
    // finds no outcome and reports it.
    platform::EndDialog(dialog, 1);
  }
  return 1;
}

void DrawMeter(const platform::DrawItem& item) {
  const auto percent =
      static_cast<std::uint32_t>(platform::GetWindowLongA(item.item, platform::kGwlUserData));
  platform::Rect filled = item.rect;
  filled.right = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(item.rect.right - item.rect.left) * percent / 100);
  platform::FillRect(item.dc, &filled, platform::kColorHighlight + 1);

  // The text is split at the fill's edge: over the fill in its highlight-text
  // colour, over the rest in the window-text colour, so it can be read at
  // every percentage.
  char text[8];
  const int length = FormatPercent(percent, text);
  const int x = (item.rect.left + item.rect.right) / 2;
  platform::Rect rest = item.rect;
  rest.left = filled.right;
  platform::SetTextAlign(item.dc, platform::kTaCenterTop);
  platform::SetBkMode(item.dc, platform::kTransparent);
  platform::SetTextColor(item.dc, platform::GetSysColor(platform::kColorHighlightText));
  platform::TextOutClipped(item.dc, x, item.rect.top, &filled, text, length);
  platform::SetTextColor(item.dc, platform::GetSysColor(platform::kColorWindowText));
  platform::TextOutClipped(item.dc, x, item.rect.top, &rest, text, length);
}

}  // namespace

int FormatPercent(std::uint32_t percent, char* text) {
  int n = 0;
  if (percent >= 100) text[n++] = static_cast<char>('0' + percent / 100 % 10);
  if (percent >= 10) text[n++] = static_cast<char>('0' + percent / 10 % 10);
  text[n++] = static_cast<char>('0' + percent % 10);
  text[n++] = '%';
  text[n] = '\0';
  return n;
}

std::intptr_t TAVO_CALLBACK ProgressDialogProc(platform::WindowHandle dialog, std::uint32_t message,
                                               platform::WParam wParam, platform::LParam lParam) {
  switch (message) {
    case platform::kWmInitDialog:
      return InitDialog(dialog);
    case platform::kWmDrawItem:
      DrawMeter(*reinterpret_cast<const platform::DrawItem*>(lParam));
      return 0;
    case platform::kWmCommand:
      // Only command 1 with notification 0: Escape and the close button
      // (IDCANCEL) must not end the extraction.
      if (wParam == 1) platform::EndDialog(dialog, 1);
      return 0;
    default:
      return 0;
  }
}

}  // namespace tavo
