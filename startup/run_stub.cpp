#include <cstring>

#include "progress/progress_dialog.h"
#include "resources/resource_ids.h"
#include "startup/process_state.h"
#include "startup/stub_main.h"
#include "startup/work_folder.h"

namespace tavo {
namespace {

constexpr std::size_t kCommandLineSize = 512;

void ShowStartupError(const char* text) {
  platform::MessageBoxA(nullptr, text, kCaption, platform::kMbOk | platform::kMbIconError);
}

}  // namespace

int RunStub(platform::InstanceHandle instance, platform::InstanceHandle previous,
            char* commandLine, int show) {
  ProgramInstance = instance;
  if (platform::AfxWinInit(instance, previous, commandLine, show) == 0)
    ShowStartupError("AfxWinInit failed!");

  PrepareWorkFolder();
  ClearFolder(WorkFolder);

  char setupCommand[kCommandLineSize] = "\"";
  std::strncat(setupCommand, WorkFolder, kCommandLineSize - 2);

  platform::DialogBoxParamA(instance, TAVO_IDD_PROGRESS, nullptr, ProgressDialogProc, 0);

  std::int32_t result = ExtractionResult.load();
  if (result == 0) {
    char text[kStringBufferSize] = {};
    platform::LoadStringA(instance, TAVO_IDS_NO_OUTCOME, text, kStringBufferSize);
    ShowStartupError(text);
    // The worker may still have finished while the message was open.
    result = ExtractionResult.load();
  }
  if (result <= 0) return 0;

  std::strncat(setupCommand, "Setup.exe\"", kCommandLineSize - 1 - std::strlen(setupCommand));
  platform::CreateProcessA(setupCommand, platform::kCreateDefaultErrorMode, WorkFolder,
                           platform::kSwShowNormal);
  return 0;
}

}  // namespace tavo
