#include <cstring>

#include "platform/program_entry.h"
#include "progress/progress_dialog.h"
#include "resources/resource_ids.h"
#include "startup/install_choices.h"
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

// The exit code of an extraction that did not succeed (result 0: no outcome).
int FailureCode(std::int32_t result, ExtractOutcome outcome) {
  if (result == 0) return kExitUnfinished;
  if (outcome == ExtractOutcome::WriteError) return kExitWriteError;
  return outcome == ExtractOutcome::OutOfMemory ? kExitNoMemory : kExitDataError;
}

}  // namespace

std::int32_t LastExtractionResult() { return theRun.result.load(); }

int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show, const std::uint8_t* record, std::size_t recordSize) {
  const platform::OwnBytes recorded = platform::FindOwnData(TAVO_IDR_CHOICES);
  const InstallChoices choices = ReadInstallChoices(recorded.bytes, recorded.size, commandLine);
  // Deployment tools read the exit code of an installer that waits or runs silently.
  const bool reportCode = choices.wait || choices.silent;

  if (platform::AfxWinInit(instance, previous, commandLine, show) == 0 && !choices.silent)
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
  std::int32_t result;
  if (choices.silent) {
    // No window: the extraction runs here, and its failure is told by the exit code alone.
    const auto ignoreTotal = [](std::uint32_t) {};
    const auto ignoreBytes = [](std::uint32_t) {};
    run.outcome = RunExtraction(run.job, ignoreTotal, ignoreBytes).outcome;
    result = run.outcome == ExtractOutcome::Completed || run.outcome == ExtractOutcome::Stopped ? 1 : -1;
    run.result.store(result);
  } else {
    result = RunProgressDialog(run);
  }
  if (result == 0) {
    char text[kStringBufferSize] = {};
    platform::LoadStringA(instance, TAVO_IDS_NO_OUTCOME, text, kStringBufferSize);
    ShowMessageBox(instance, nullptr, text);
    // The worker may still have finished while the message was open.
    result = run.result.load();
  }
  if (result <= 0) return reportCode ? FailureCode(result, run.outcome) : 0;

  std::strncat(setupCommand, "Setup.exe\"", kCommandLineSize - 1 - std::strlen(setupCommand));
  const platform::StartOptions options{choices.forwardArguments, choices.wait};
  std::uint32_t setupCode = 0;
  int code = 0;
  switch (platform::StartProgram(setupCommand, workFolder, options, &setupCode)) {
    case platform::StartOutcome::Started:
      break;
    case platform::StartOutcome::NeedsElevation:
      // Most set-up programs ask for an administrator's rights, which the
      // stub, running with the user's, cannot pass on; the system asks the
      // user for them when the program is started the shell's way. That
      // question is a window too, which a silent run must not show. A
      // refusal ends as a failed start does: silently.
      if (choices.silent) {
        code = kExitConsentDeclined;
        break;
      }
      setupCommand[std::strlen(setupCommand) - 1] = '\0';  // the path, unquoted
      switch (platform::StartProgramWithConsent(setupCommand + 1, workFolder, options, &setupCode)) {
        case platform::ConsentOutcome::Started:
          break;
        case platform::ConsentOutcome::Declined:
          code = kExitConsentDeclined;
          break;
        case platform::ConsentOutcome::Failed:
          code = kExitStartFailed;
          break;
      }
      break;
    case platform::StartOutcome::NotFound:
      code = kExitNoSetup;
      break;
    case platform::StartOutcome::Failed:
      code = kExitStartFailed;
      break;
  }
  if (!reportCode) return 0;
  if (code != 0 || !choices.wait) return code;
  // Setup.exe has ended: its files go, except those still in use.
  ClearFolder(workFolder);
  platform::RemoveDirectoryA(workFolder);
  return static_cast<int>(setupCode);
}

}  // namespace tavo
