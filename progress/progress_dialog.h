// The modal progress dialog: the work folder line, the owner-drawn meter,
// and the extraction on a thread of its own, whose failures it reports in
// message boxes.
#pragma once

#include <atomic>
#include <cstdint>

#include "payload/extraction_worker.h"
#include "platform/dialog_services.h"

namespace tavo {

inline constexpr char kCaption[] = "Tavo! Installer";
inline constexpr std::uint32_t kStringBufferSize = 256;

// Everything one run of the dialog and its thread share; the thread gets it
// as its parameter. `dialog` is stored before the thread starts, `result`
// once by the thread (0 no outcome yet, 1 succeeded, -1 failed).
struct ProgressRun {
  platform::InstanceHandle instance = nullptr;
  ExtractionJob job;
  platform::WindowHandle dialog = nullptr;
  std::atomic<std::int32_t> result{0};
};

// Shows the dialog until the extraction has ended it (or the thread could
// not start), then returns run.result.
std::int32_t RunProgressDialog(ProgressRun& run);

std::intptr_t TAVO_CALLBACK ProgressDialogProc(platform::WindowHandle dialog, std::uint32_t message,
                                               platform::WParam wParam, platform::LParam lParam);

// The meter's text for a percentage: "0%" .. "100%"; returns its length.
int FormatPercent(std::uint32_t percent, char* text);

}  // namespace tavo
