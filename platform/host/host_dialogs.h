// Host settings and logs behind dialog_services.h and the user's folders,
// for the tools and the tests: every progress window with the percentages
// its meter showed and how it ended, every message box and started program,
// and switches that make the framework's start, the job's thread or a
// program's start fail, or a program ask for more rights and the user
// answer. All of it is process-wide and guarded by locks;
// ResetDialogServices returns it to the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog_services.h"

namespace platform::host {

// Back to the start: empty logs, no hooks, every switch at its default,
// the language and temporary folder taken from the environment again.
// Open windows and running threads are left alone.
void ResetDialogServices();

// ---- Language and resources ----

enum class Language { English, German };

// The language of strings and the window's texts: the override when set,
// else German when LC_ALL, LC_MESSAGES or LANG (the first that is set and
// not empty) starts with "de", else English.
Language UserLanguage();
void SetLanguage(std::optional<Language> language);

// The progress window's texts in the current language, as its template has
// them.
struct ProgressWindowTexts {
  std::string caption;
  std::string line;  // the line of text before the folder is appended
};
ProgressWindowTexts ProgressWindowTemplate();

// ---- The user's temporary folder ----

// A host path (slashes or backslashes) that GetTempPathA reports instead of
// TMPDIR or /tmp; nullopt goes back to the environment.
void SetTempFolder(std::optional<std::string> path);
// Makes GetTempPathA fail (return 0).
void SetTempPathFails(bool fails);

// ---- Application start ----

void SetAfxWinInitResult(int result);  // 1 unless set

// ---- The progress window ----

enum class WindowEnd {
  Open,         // still showing
  ByJob,        // EndProgressWindow
  ByUser,       // PressEnter
  NoThread,     // the job's thread could not start
};

struct ProgressWindowRecord {
  WindowHandle window;
  std::string caption;
  std::string line;                    // with the folder appended
  std::vector<std::uint32_t> percents;  // every ShowPercent, in order
  WindowEnd end;
};

// Every progress window since the last reset, in the order they opened.
std::vector<ProgressWindowRecord> ProgressWindows();

// Called on the window's thread once the window is up and the job's thread
// has started, without any lock held; it may call PressEnter.
using ProgressWindowHook = std::function<void(WindowHandle window)>;
void SetProgressWindowHook(ProgressWindowHook hook);
// The user presses Enter: the window ends, the job goes on.
void PressEnter(WindowHandle window);

// The one-line text bar that follows each ShowPercent on the standard error
// stream: Auto shows it when that stream is a terminal.
enum class TerminalMeter { Auto, On, Off };
void SetTerminalMeter(TerminalMeter mode);

// ---- Message boxes ----

struct MessageBoxCall {
  WindowHandle owner;
  std::string text;
  std::string caption;
  std::thread::id thread;
};
std::vector<MessageBoxCall> MessageBoxCalls();

// Runs in place of the default behaviour (writing the box to the standard
// error stream), on the calling thread and without any lock held; the box
// closes when it returns. The call is logged before it runs.
using MessageBoxHook = std::function<void(const MessageBoxCall&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// ---- Threads ----

void SetCreateThreadFails(bool fails);
// Waits until every job thread started by RunProgressWindow has returned;
// false when the timeout passed first.
bool WaitForHostThreads(std::chrono::milliseconds timeout);

// ---- Programs ----

enum class ProcessStart {
  Real,     // start the program
  Pretend,  // log and report success, start nothing
  Fail,     // log and report failure
};
void SetProcessStart(ProcessStart mode);

// Programs that ask for more rights than this process has, as a set-up
// program whose manifest asks for an administrator's does under a user's
// account: StartProgram refuses them (NeedsElevation) before its start mode
// applies, and StartProgramWithConsent asks the user, who answers as
// SetConsent says; with consent given, the start goes as the mode says.
// Programs that ask for no more start either way without a question.
void SetElevationRequired(bool required);  // false unless set
enum class Consent { Given, Declined };
void SetConsent(Consent answer);  // Given unless set

enum class StartWay {
  Plain,        // StartProgram
  WithConsent,  // StartProgramWithConsent
};

struct ProcessCall {
  StartWay way;
  std::string commandLine;  // with consent: the program's path, then any arguments passed on
  std::string folder;
  bool started;  // whether the program started
  bool waited = false;  // whether the start waited for the program's end
};
std::vector<ProcessCall> ProcessCalls();

// Starts the program as StartProgram does, on the host: the command line's
// first word (double quotes group blanks) is the program, made executable
// for its owner if it is not, found from this process's folder when
// relative; the rest are its arguments; folder becomes its current folder.
// The child is reaped in the background; with exitCode, it is waited for and
// its exit status stored there.
bool SpawnProgram(const char* commandLine, const char* folder, std::uint32_t* exitCode = nullptr);

// This program's own arguments as a Windows command line would hold them
// after the program's name, which a start passes on when asked to; the host
// installer's entry sets them from its arguments. Empty unless set.
void SetOwnArguments(std::string arguments);
// What a waited-for start reports as the program's exit code when the start
// mode only pretends (a real start reports the child's).
void SetPretendExitCode(std::uint32_t code);  // 0 unless set
// The program's own raw-data resource of that number (FindOwnData); none
// unless set.
void SetOwnData(std::uint16_t id, std::optional<std::vector<std::uint8_t>> bytes);

}  // namespace platform::host
