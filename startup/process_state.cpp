/*
 * Defines the shared values, each starting as null, empty or no outcome.
 */
#include "startup/process_state.h"

namespace tavo {

platform::InstanceHandle ProgramInstance = nullptr;
char WorkFolder[kWorkFolderSize] = {};
std::atomic<std::int32_t> ExtractionResult{0};
platform::WindowHandle ProgressDialog = nullptr;

}  // namespace tavo
