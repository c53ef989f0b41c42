// The modal progress dialog: the work folder line, the owner-drawn meter, and
// the start of the extraction worker.
#pragma once

#include "platform/dialog_services.h"

namespace tavo {

std::intptr_t TAVO_CALLBACK ProgressDialogProc(platform::WindowHandle dialog, std::uint32_t message,
                                               platform::WParam wParam, platform::LParam lParam);

// The meter's text for a percentage: "0%" .. "100%"; returns its length.
int FormatPercent(std::uint32_t percent, char* text);

}  // namespace tavo
