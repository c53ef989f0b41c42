// Values shared by the stub's two threads. Each is written before the
// worker exists, or (ExtractionResult) stored once by atomic exchange, so
// none needs a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dialog_services.h"

namespace tavo {

inline constexpr std::uint32_t kWorkFolderSize = 256;
inline constexpr char kCaption[] = "Tavo! Installer";
inline constexpr std::uint32_t kStringBufferSize = 256;

// The stub's own module.
extern platform::InstanceHandle ProgramInstance;
// The temporary folder followed by "Tavo.50\"; always ends with a backslash.
extern char WorkFolder[kWorkFolderSize];
// 0 no outcome yet, 1 succeeded, -1 failed.
extern std::atomic<std::int32_t> ExtractionResult;
// The progress dialog, stored before the worker starts.
extern platform::WindowHandle ProgressDialog;

}  // namespace tavo
