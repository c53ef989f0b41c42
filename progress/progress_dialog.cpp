/*
 * Runs the extraction behind the progress window and reduces its outcome to one number.
 * RunProgressDialog gives ExtractionThread the shared run; byte counts pass through the meter to
 * the window as percentages. The thread reports a failure, stores the result and only then ends
 * the window, so a run ended that way returns 1 or -1.
 */
#include "progress/progress_dialog.h"

#include <cstring>

#include "progress/progress_meter.h"
#include "resources/resource_ids.h"

namespace tavo {
namespace {

constexpr std::size_t kMessageSize = 1024;

void ShowStringBox(ProgressRun& run, std::uint32_t id) {
  char text[kStringBufferSize] = {};
  platform::LoadStringA(run.instance, id, text, kStringBufferSize);
  ShowMessageBox(run.instance, run.window, text);
}

void EndWithWriteError(ProgressRun& run, const char* path) {
  char head[kStringBufferSize] = {};
  char tail[kStringBufferSize] = {};
  platform::LoadStringA(run.instance, TAVO_IDS_WRITE_ERROR_HEAD, head, kStringBufferSize);
  platform::LoadStringA(run.instance, TAVO_IDS_WRITE_ERROR_TAIL, tail, kStringBufferSize);
  // Each strncat limit leaves out the terminating 0: after a 40-character head, the path may add
  // 1023 - 40 = 983 characters. An overlong path therefore costs the tail, not the buffer.
  char text[kMessageSize] = {};
  std::strncat(text, head, kMessageSize - 1);
  std::strncat(text, path, kMessageSize - 1 - std::strlen(text));
  std::strncat(text, tail, kMessageSize - 1 - std::strlen(text));
  ShowMessageBox(run.instance, run.window, text);
}

// The window's thread: runs the extraction with the meter counting, reports
// its outcome and ends the window.
std::uint32_t TAVO_CALLBACK ExtractionThread(void* parameter) {
  ProgressRun& run = *static_cast<ProgressRun*>(parameter);
  const auto show = [&run](std::uint32_t percent) { platform::ShowPercent(run.window, percent); };
  ProgressMeter meter;
  // A total of 1 keeps the meter usable until started brings the real one. The meter refers to
  // show, so show must stay a named local that outlives the counting.
  SetUpMeter(meter, 1, show);
  const auto started = [&meter, &show](std::uint32_t total) { SetUpMeter(meter, total, show); };
  const auto counted = [&meter](std::uint32_t bytes) { AddProgress(meter, bytes); };
  const ExtractReport report = RunExtraction(run.job, started, counted);
  // This plain field is published by the exchange below; a reader that sees a nonzero result also
  // sees the outcome.
  run.outcome = report.outcome;

  switch (report.outcome) {
    case ExtractOutcome::Completed:
    case ExtractOutcome::Stopped:
      run.result.exchange(1);
      break;
    case ExtractOutcome::DataError:
    case ExtractOutcome::OutOfMemory:
      ShowStringBox(run, report.outcome == ExtractOutcome::DataError ? TAVO_IDS_DATA_ERROR
                                                                     : TAVO_IDS_NO_MEMORY);
      // The result stays 0 until the message call has returned.
      run.result.exchange(-1);
      break;
    case ExtractOutcome::WriteError:
      EndWithWriteError(run, report.path);
      run.result.exchange(-1);
      break;
  }
  platform::EndProgressWindow(run.window);
  return 0;
}

}  // namespace

void ShowMessageBox(platform::InstanceHandle instance, platform::WindowHandle owner,
                    const char* text) {
  char caption[kStringBufferSize];
  platform::LoadStringA(instance, TAVO_IDS_BOX_CAPTION, caption, kStringBufferSize);
  platform::ShowErrorBox(owner, text, caption);
}

std::int32_t RunProgressDialog(ProgressRun& run) {
  platform::RunProgressWindow(run.instance, run.job.workFolder, ExtractionThread, &run,
                              &run.window);
  return run.result.load();
}

}  // namespace tavo
