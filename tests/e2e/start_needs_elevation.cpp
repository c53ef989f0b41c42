// Test-only: linked in place of the plain start of the set-up program
// (platform/windows/stub/start_program_windows.cpp) into a stub that the
// Wine tests use and nobody ships. Every program is refused as asking for
// more rights than the stub has, as Windows refuses a set-up program whose
// manifest asks for an administrator's; Wine never does, so only this way
// does the start with the user's consent run there.
#include "platform/dialog_services.h"

platform::StartOutcome platform::StartProgram(const char*, const char*, StartOptions, std::uint32_t*) {
  return StartOutcome::NeedsElevation;
}
