// The progress window: the work folder line, the meter, and the extraction
// on a thread of its own, whose failures it reports in message boxes.
#pragma once

#include <atomic>
#include <cstdint>

#include "payload/extraction_worker.h"
#include "platform/dialog_services.h"

namespace tavo {

inline constexpr std::uint32_t kStringBufferSize = 256;

// A message box with the caption from the string table, where tavopack may
// have put the product's name.
void ShowMessageBox(platform::InstanceHandle instance, platform::WindowHandle owner,
                    const char* text);

// Everything one run of the window and its thread share; the thread gets it
// as its parameter. `window` is stored before the thread starts, `result`
// once by the thread (0 no outcome yet, 1 succeeded, -1 failed). It must
// outlive the thread, which can outlast the window (Enter ends the window
// with no outcome).
struct ProgressRun {
  platform::InstanceHandle instance = nullptr;
  ExtractionJob job;
  platform::WindowHandle window = nullptr;
  std::atomic<std::int32_t> result{0};
  ExtractOutcome outcome = ExtractOutcome::Completed;  // stored before result
};

// Shows the window until the extraction has ended it (or the thread could
// not start, or the user pressed Enter), then returns run.result.
std::int32_t RunProgressDialog(ProgressRun& run);

}  // namespace tavo
