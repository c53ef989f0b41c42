#include "progress/progress_dialog.h"

#include <cstring>

#include "progress/progress_meter.h"
#include "resources/resource_ids.h"

namespace tavo {
namespace {

constexpr int kDialogTextSize = 512;
constexpr std::size_t kMessageSize = 1024;
constexpr std::uint32_t kWmNull = 0x0000;

// EndDialog from the worker thread only marks the dialog as ended; its loop
// on the main thread notices at its next message, so one is sent to wake it.
void EndDialogFromWorker(platform::WindowHandle dialog) {
  platform::EndDialog(dialog, 1);
  platform::PostMessageA(dialog, kWmNull, 0, 0);
}

void ShowError(const ProgressRun& run, const char* text) {
  platform::MessageBoxA(run.dialog, text, kCaption, platform::kMbOk | platform::kMbIconError);
}

void EndWithDataError(ProgressRun& run) {
  char text[kStringBufferSize] = {};
  platform::LoadStringA(run.instance, TAVO_IDS_DATA_ERROR, text, kStringBufferSize);
  ShowError(run, text);
  run.result.exchange(-1);
  EndDialogFromWorker(run.dialog);
}

void EndWithWriteError(ProgressRun& run, const char* path) {
  char head[kStringBufferSize] = {};
  char tail[kStringBufferSize] = {};
  platform::LoadStringA(run.instance, TAVO_IDS_WRITE_ERROR_HEAD, head, kStringBufferSize);
  platform::LoadStringA(run.instance, TAVO_IDS_WRITE_ERROR_TAIL, tail, kStringBufferSize);
  char text[kMessageSize] = {};
  std::strncat(text, head, kMessageSize - 1);
  std::strncat(text, path, kMessageSize - 1 - std::strlen(text));
  std::strncat(text, tail, kMessageSize - 1 - std::strlen(text));
  ShowError(run, text);
  run.result.exchange(-1);
  EndDialogFromWorker(run.dialog);
}

// The dialog's thread: runs the extraction with the meter counting, then
// reports its outcome and ends the dialog.
std::uint32_t TAVO_CALLBACK ExtractionThread(void* parameter) {
  ProgressRun& run = *static_cast<ProgressRun*>(parameter);
  ProgressMeter meter;
  const platform::WindowHandle meterWindow = platform::GetDlgItem(run.dialog, TAVO_IDC_METER);
  SetUpMeter(meter, 1, meterWindow);
  const auto started = [&meter, meterWindow](std::uint32_t total) {
    SetUpMeter(meter, total, meterWindow);
  };
  const auto counted = [&meter](std::uint32_t bytes) { AddProgress(meter, bytes); };
  const ExtractReport report = RunExtraction(run.job, started, counted);

  switch (report.outcome) {
    case ExtractOutcome::Completed:
      run.result.exchange(1);
      platform::PostMessageA(run.dialog, platform::kWmCommand, 1, 0);
      break;
    case ExtractOutcome::Stopped:
      run.result.exchange(1);
      platform::EndDialog(run.dialog, 1);
      platform::PostMessageA(run.dialog, platform::kWmCommand, 1, 0);
      break;
    case ExtractOutcome::DataError:
      EndWithDataError(run);
      break;
    case ExtractOutcome::WriteError:
      EndWithWriteError(run, report.path);
      break;
  }
  return 0;
}

std::intptr_t InitDialog(platform::WindowHandle dialog, ProgressRun& run) {
  platform::WindowHandle text = platform::GetDlgItem(dialog, TAVO_IDC_TEXT);
  char buffer[kDialogTextSize] = {};
  platform::GetWindowTextA(text, buffer, kDialogTextSize);
  std::strncat(buffer, run.job.workFolder, kDialogTextSize - 1 - std::strlen(buffer));
  platform::SetWindowTextA(text, buffer);

  platform::IconHandle icon = platform::LoadIconA(run.instance, TAVO_IDI_MAIN);
  platform::SetClassLongA(dialog, platform::kGclHIcon, reinterpret_cast<std::intptr_t>(icon));

  // The thread's first act is to read run.dialog.
  run.dialog = dialog;
  if (!platform::CreateThread(ExtractionThread, &run)) {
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

std::int32_t RunProgressDialog(ProgressRun& run) {
  platform::DialogBoxParamA(run.instance, TAVO_IDD_PROGRESS, nullptr, ProgressDialogProc,
                            reinterpret_cast<platform::LParam>(&run));
  return run.result.load();
}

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
      return InitDialog(dialog, *reinterpret_cast<ProgressRun*>(lParam));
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
