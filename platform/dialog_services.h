// What the stub shows and starts: its progress window with a job on a thread
// of its own, error messages, the texts of its string table, and the set-up
// program it hands over to. The Windows build runs a dialog of the program's
// resources, with an owner-drawn meter; the host build records every call
// and paints the meter on the terminal (platform/host/host_dialogs.h lets
// tests watch and answer). Texts are UTF-8 both ways (platform/platform.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TAVO_CALLBACK __stdcall
#else
#define TAVO_CALLBACK
#endif

namespace platform {

using InstanceHandle = void*;
using ThreadStart = std::uint32_t(TAVO_CALLBACK*)(void* parameter);

// Application start: the framework's initialisation; nonzero on success.
int AfxWinInit(InstanceHandle instance, InstanceHandle previous, char* commandLine, int show);

// Shows the progress window until it ends: the caption and the line of text
// of the program's resources in the user's language, folder appended to that
// line, the program's icon, and the meter at 0 %. Once the window is up,
// *window receives its handle and job(parameter) starts on a thread of its
// own; when that thread cannot start, the window ends at once. The window
// ends through EndProgressWindow, or when the user presses Enter (Escape and
// the close button do nothing). False when it could not be shown at all.
// job and *window must outlive the thread, which may outlast the window.
bool RunProgressWindow(InstanceHandle instance, const char* folder, ThreadStart job,
                       void* parameter, WindowHandle* window);
// From any thread: the meter shows percent (0 to 100). Harmless once the
// window has ended.
void ShowPercent(WindowHandle window, std::uint32_t percent);
// From any thread: ends the window. Harmless once it has ended.
void EndProgressWindow(WindowHandle window);

// A text of the program's string table in the user's language, cut at a
// character's start to fit size bytes with its terminator; returns its
// length in bytes, 0 when there is none.
int LoadStringA(InstanceHandle instance, std::uint32_t id, char* buffer, int size);

// An error message with an OK button, in front of owner (null: on its own);
// returns when the user has closed it.
void ShowErrorBox(WindowHandle owner, const char* text, const char* caption);

// How a start of a program ended.
enum class StartOutcome {
  Started,
  // The program's manifest asks for more rights than this process has (an
  // administrator's, where the user's account keeps them apart): it can
  // start only through StartProgramWithConsent.
  NeedsElevation,
  NotFound,  // no such program file
  Failed,
};

// What a start passes on, and whether the caller waits.
struct StartOptions {
  // This program's own arguments, exactly as its command line holds them
  // after its name, follow the started program's after one blank.
  bool forwardArguments = false;
  // The call returns once the started program has ended, with its exit code.
  bool wait = false;
};

// Starts a program with the system's default error mode, in a normal window,
// in folder as its current folder: the command line's first, quoted, word
// names it; no handles are inherited; the environment is this process's.
// With options.wait, *exitCode is its exit code once it has ended.
StartOutcome StartProgram(const char* commandLine, const char* folder, StartOptions options,
                          std::uint32_t* exitCode);

// How a start with the user's consent ended.
enum class ConsentOutcome { Started, Declined, Failed };

// Starts the program file program (a path: no quotes, no arguments of its
// own; options.forwardArguments passes this program's) in a normal window,
// in folder as its current folder, the way the system's shell starts it:
// when its manifest asks for more rights than this process has, the system
// first asks the user for them. Declined: the user said no. The system shows
// nothing of its own when the start fails. options.wait as for StartProgram.
ConsentOutcome StartProgramWithConsent(const char* program, const char* folder,
                                       StartOptions options, std::uint32_t* exitCode);

}  // namespace platform
