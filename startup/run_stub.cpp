#include <cstring>

#include "progress/progress_dialog.h"
#include "resources/resource_ids.h"
#include "startup/stub_main.h"
#include "startup/work_folder.h"

namespace tavo {
namespace {

constexpr std::size_t kCommandLineSize = 512;
// The quoted program path always fits whole, so that its closing quote can
// be dropped again for the start that takes the path alone.
static_assert(kWorkFolderSize - 1 + sizeof "\"Setup.exe\"" <= kCommandLineSize);

// The run record and the folder it names live as long as the process: the
// extraction thread holds them, and the dialog can end before the thread
// does (the user pressing Enter ends it with no outcome).
ProgressRun theRun;
char workFolder[kWorkFolderSize];

}  // namespace

std::int32_t LastExtractionResult() { return theRun.result.load(); }

int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show, const std::uint8_t* record, std::size_t recordSize) {
  if (platform::AfxWinInit(instance, previous, commandLine, show) == 0)
    ShowMessageBox(instance, nullptr, "AfxWinInit failed!");

  PrepareWorkFolder(workFolder);
  ClearFolder(workFolder);

  char setupCommand[kCommandLineSize] = "\"";
  std::strncat(setupCommand, workFolder, kCommandLineSize - 2);

  ProgressRun& run = theRun;
  run.instance = instance;
  run.job.record = record;
  run.job.recordSize = record != nullptr ? recordSize : 0;
  run.job.workFolder = workFolder;
  run.window = nullptr;
  run.result.store(0);
  std::int32_t result = RunProgressDialog(run);
  if (result == 0) {
    char text[kStringBufferSize] = {};
    platform::LoadStringA(instance, TAVO_IDS_NO_OUTCOME, text, kStringBufferSize);
    ShowMessageBox(instance, nullptr, text);
    // The worker may still have finished while the message was open.
    result = run.result.load();
  }
  if (result <= 0) return 0;

  std::strncat(setupCommand, "Setup.exe\"", kCommandLineSize - 1 - std::strlen(setupCommand));
  if (platform::StartProgram(setupCommand, workFolder) == platform::StartOutcome::NeedsElevation) {
    // Most set-up programs ask for an administrator's rights, which the stub,
    // running with the user's, cannot pass on; the system asks the user for
    // them when the program is started the shell's way. A refusal ends as a
    // failed start does: silently.
    setupCommand[std::strlen(setupCommand) - 1] = '\0';  // the path, unquoted
    platform::StartProgramWithConsent(setupCommand + 1, workFolder);
  }
  return 0;
}

}  // namespace tavo
