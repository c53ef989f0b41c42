// The packager's choices for unattended installs, which tavopack records in
// the installer: pass the installer's arguments on to Setup.exe, wait for
// Setup.exe and end with its exit code, and the switches that make a run
// silent. An installer without them (or with a record this stub does not
// know) behaves as one built without the choices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// The record: its format number, the flags, then each silent switch as a
// text with its terminating zero, then one more zero.
inline constexpr std::uint8_t kChoicesFormat = 1;
inline constexpr std::uint8_t kChoiceForwardArguments = 0x01;
inline constexpr std::uint8_t kChoiceWait = 0x02;

struct InstallChoices {
  bool forwardArguments = false;
  bool wait = false;
  bool silent = false;  // one of the switches is among the arguments
};

// The choices of the record (null and 0: none) for the installer's command
// line after its name. A switch matches a whole argument, ASCII letters in
// either case; arguments are split at blanks outside double quotes, which
// are dropped.
InstallChoices ReadInstallChoices(const std::uint8_t* record, std::size_t size,
                                  const char* arguments);

// The exit codes of an installer that reports them (waiting, or silent),
// when Setup.exe never ran; otherwise it ends with Setup.exe's.
enum ExitCode : int {
  kExitDataError = 91,        // the installation data is damaged
  kExitWriteError = 92,       // a file could not be written
  kExitNoMemory = 93,         // not enough memory to unpack
  kExitNoSetup = 94,          // the installation data holds no Setup.exe
  kExitStartFailed = 95,      // Setup.exe did not start
  kExitConsentDeclined = 96,  // Setup.exe needs an administrator's rights, not granted
  kExitUnfinished = 97,       // the progress window was closed before unpacking ended
};

}  // namespace tavo
