// The progress window, message boxes, the job's thread and program starts
// of the host build, recorded for the tests and the host installer: a
// window is a record that stays up until the job or the user ends it, its
// meter a line on the terminal.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialog_services.h"
#include "platform/host/host_dialogs.h"
#include "platform/program_entry.h"
#include "platform/text_meter.h"

namespace platform {
namespace host {
namespace {

constexpr int kBarCells = 40;

// The one record shared by program threads and tests. The functions here hold mutex while they
// touch the other fields, and release it before they run a hook, a job or a program, since hooks
// and jobs may call back into this file and the mutex is not recursive.
struct State {
  std::mutex mutex;
  std::condition_variable windowEnded;
  std::vector<ProgressWindowRecord> windows;
  // Handles count up and are never handed out twice, so a late call on an
  // ended window finds nothing; 0 stays the null handle.
  std::uintptr_t nextWindow = 0x10010;
  ProgressWindowHook windowHook;
  TerminalMeter terminalMeter = TerminalMeter::Auto;
  bool barOnScreen = false;  // a bar line on stderr still waits for its line end

  std::vector<MessageBoxCall> boxes;
  MessageBoxHook boxHook;

  int afxWinInitResult = 1;

  bool threadFails = false;
  // Jobs started and not yet returned. ResetDialogServices leaves this count alone, because those
  // jobs are still running.
  int runningThreads = 0;
  std::condition_variable threadsDone;

  ProcessStart processStart = ProcessStart::Real;
  bool elevationRequired = false;
  Consent consent = Consent::Given;
  std::vector<ProcessCall> processes;
  std::string ownArguments;
  std::uint32_t pretendExitCode = 0;
  std::map<std::uint16_t, std::vector<std::uint8_t>> ownData;
};

// Never destroyed: detached threads may still use it while the process exits.
State& Host() {
  static auto* state = new State();
  return *state;
}

// Called with the lock held.
ProgressWindowRecord* FindWindow(WindowHandle window) {
  // The pointer is good only while the lock stays held: a new window or ResetDialogServices can
  // move or remove records in the vector.
  for (ProgressWindowRecord& record : Host().windows)
    if (record.window == window) return &record;
  return nullptr;
}

// A write may take only part of the text, so the loop goes on with what is left. A call
// interrupted by a signal is repeated; any other failure drops the rest silently, as there is
// nowhere left to report it.
void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends a bar line on the terminal before other text goes there.
void EndBarLine() {
  bool onScreen;
  {
    // Reading and clearing the flag under one lock means that two callers cannot both end the same
    // line.
    std::lock_guard lock(Host().mutex);
    onScreen = Host().barOnScreen;
    Host().barOnScreen = false;
  }
  if (onScreen) WriteStderr("\n");
}

// The meter as a line of text that overwrites the one before it.
std::string BarLine(std::uint32_t percent) { return "\r" + TextMeter(percent, kBarCells); }

// Ends an open window; false when it has already ended or never was.
bool EndWindow(WindowHandle window, WindowEnd how) {
  std::lock_guard lock(Host().mutex);
  ProgressWindowRecord* record = FindWindow(window);
  // The first end wins: when the job has ended the window, a later PressEnter returns here and the
  // record still says ByJob.
  if (record == nullptr || record->end != WindowEnd::Open) return false;
  record->end = how;
  // All windows share this condition variable, so every waiting RunProgressWindow wakes and checks
  // its own record.
  Host().windowEnded.notify_all();
  return true;
}

void ThreadEnded() {
  std::lock_guard lock(Host().mutex);
  --Host().runningThreads;
  Host().threadsDone.notify_all();
}

bool StartThread(ThreadStart job, void* parameter) {
  {
    std::lock_guard lock(Host().mutex);
    if (Host().threadFails || job == nullptr) return false;
    // Counted before the thread exists; otherwise WaitForHostThreads could see 0 while a job is
    // about to start, or a quick job could lower the count first.
    ++Host().runningThreads;
  }
  try {
    std::thread([job, parameter] {
      job(parameter);
      ThreadEnded();
    }).detach();
  } catch (const std::system_error&) {
    // std::thread reports a failed start by throwing. No job will run to lower the count, so it is
    // given back here.
    ThreadEnded();
    return false;
  }
  return true;
}

}  // namespace

// Restores the settings and forgets recorded calls, but keeps nextWindow and runningThreads: a
// handle from an earlier test must not come to name a new window, and live jobs still have to be
// counted out.
void ResetDialogServices() {
  {
    std::lock_guard lock(Host().mutex);
    State& host = Host();
    // Records of windows still open stay, so that their loops can end.
    std::erase_if(host.windows,
                  [](const ProgressWindowRecord& r) { return r.end != WindowEnd::Open; });
    host.windowHook = nullptr;
    host.terminalMeter = TerminalMeter::Auto;
    host.boxes.clear();
    host.boxHook = nullptr;
    host.afxWinInitResult = 1;
    host.threadFails = false;
    host.processStart = ProcessStart::Real;
    host.elevationRequired = false;
    host.consent = Consent::Given;
    host.processes.clear();
    host.ownArguments.clear();
    host.pretendExitCode = 0;
    host.ownData.clear();
  }
  SetLanguage(std::nullopt);
  SetTempFolder(std::nullopt);
  SetTempPathFails(false);
}

void SetAfxWinInitResult(int result) {
  std::lock_guard lock(Host().mutex);
  Host().afxWinInitResult = result;
}

// Returns a copy, so a test can read it while a job goes on adding percents to the record.
std::vector<ProgressWindowRecord> ProgressWindows() {
  std::lock_guard lock(Host().mutex);
  return Host().windows;
}

void SetProgressWindowHook(ProgressWindowHook hook) {
  std::lock_guard lock(Host().mutex);
  Host().windowHook = std::move(hook);
}

// Ends only the window. The job's thread runs on, and its later ShowPercent calls find the window
// ended and do nothing.
void PressEnter(WindowHandle window) { EndWindow(window, WindowEnd::ByUser); }

void SetTerminalMeter(TerminalMeter mode) {
  std::lock_guard lock(Host().mutex);
  Host().terminalMeter = mode;
}

std::vector<MessageBoxCall> MessageBoxCalls() {
  std::lock_guard lock(Host().mutex);
  return Host().boxes;
}

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard lock(Host().mutex);
  Host().boxHook = std::move(hook);
}

void SetCreateThreadFails(bool fails) {
  std::lock_guard lock(Host().mutex);
  Host().threadFails = fails;
}

// False when jobs are still running at the timeout. A job counts as finished once it has returned,
// which is slightly before its detached thread is gone.
bool WaitForHostThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(Host().mutex);
  return Host().threadsDone.wait_for(lock, timeout, [] { return Host().runningThreads == 0; });
}

void SetProcessStart(ProcessStart mode) {
  std::lock_guard lock(Host().mutex);
  Host().processStart = mode;
}

void SetElevationRequired(bool required) {
  std::lock_guard lock(Host().mutex);
  Host().elevationRequired = required;
}

void SetOwnArguments(std::string arguments) {
  std::lock_guard lock(Host().mutex);
  Host().ownArguments = std::move(arguments);
}

void SetPretendExitCode(std::uint32_t code) {
  std::lock_guard lock(Host().mutex);
  Host().pretendExitCode = code;
}

// nullopt removes the entry, after which FindOwnData returns an empty result for that id.
void SetOwnData(std::uint16_t id, std::optional<std::vector<std::uint8_t>> bytes) {
  std::lock_guard lock(Host().mutex);
  if (bytes)
    Host().ownData[id] = std::move(*bytes);
  else
    Host().ownData.erase(id);
}

void SetConsent(Consent answer) {
  std::lock_guard lock(Host().mutex);
  Host().consent = answer;
}

std::vector<ProcessCall> ProcessCalls() {
  std::lock_guard lock(Host().mutex);
  return Host().processes;
}

}  // namespace host

int AfxWinInit(InstanceHandle, InstanceHandle, char*, int) {
  std::lock_guard lock(host::Host().mutex);
  return host::Host().afxWinInitResult;
}

bool RunProgressWindow(InstanceHandle, const char* folder, ThreadStart job, void* parameter,
                       WindowHandle* window) {
  const host::ProgressWindowTexts texts = host::ProgressWindowTemplate();
  WindowHandle handle;
  {
    std::lock_guard lock(host::Host().mutex);
    host::State& state = host::Host();
    // The first window gets 0x10010, the next 0x10020, and so on.
    handle = reinterpret_cast<WindowHandle>(state.nextWindow);
    state.nextWindow += 0x10;
    state.windows.push_back({handle, texts.caption,
                             texts.line + (folder == nullptr ? "" : folder), {},
                             host::WindowEnd::Open});
  }
  // The job's first act may be to use the window.
  *window = handle;
  // Still true without a thread: the window was shown, and its record tells of the failure through
  // NoThread.
  if (!host::StartThread(job, parameter)) {
    host::EndWindow(handle, host::WindowEnd::NoThread);
    return true;
  }
  host::ProgressWindowHook hook;
  {
    std::lock_guard lock(host::Host().mutex);
    // Copied under the lock but called without it, because a hook may call PressEnter, which takes
    // the same lock.
    hook = host::Host().windowHook;
  }
  if (hook) hook(handle);
  {
    std::unique_lock lock(host::Host().mutex);
    // The job or the hook may have ended the window before this wait begins; the condition is
    // tested first, so that end is not missed. A missing record also counts as ended, since
    // ResetDialogServices removes only ended ones.
    host::Host().windowEnded.wait(lock, [handle] {
      const host::ProgressWindowRecord* record = host::FindWindow(handle);
      return record == nullptr || record->end != host::WindowEnd::Open;
    });
  }
  host::EndBarLine();
  return true;
}

void ShowPercent(WindowHandle window, std::uint32_t percent) {
  {
    std::lock_guard lock(host::Host().mutex);
    host::State& state = host::Host();
    host::ProgressWindowRecord* record = host::FindWindow(window);
    if (record == nullptr || record->end != host::WindowEnd::Open) return;
    // Recorded whether or not the meter is drawn, so tests see the percents without a terminal.
    record->percents.push_back(percent);
    const bool show =
        state.terminalMeter == host::TerminalMeter::On ||
        (state.terminalMeter == host::TerminalMeter::Auto && ::isatty(STDERR_FILENO));
    if (!show) return;
    state.barOnScreen = true;
  }
  host::WriteStderr(host::BarLine(percent));
}

void EndProgressWindow(WindowHandle window) { host::EndWindow(window, host::WindowEnd::ByJob); }

void ShowErrorBox(WindowHandle owner, const char* text, const char* caption) {
  host::MessageBoxCall call{owner, text == nullptr ? "" : text,
                            caption == nullptr ? "Error" : caption, std::this_thread::get_id()};
  host::MessageBoxHook hook;
  {
    std::lock_guard lock(host::Host().mutex);
    host::Host().boxes.push_back(call);
    hook = host::Host().boxHook;
  }
  // A hook takes the place of the terminal output. The caller waits until it returns, as it would
  // for a user to close the box.
  if (hook) {
    hook(call);
    return;
  }
  host::EndBarLine();
  std::string shown = call.caption + ": ";
  for (std::size_t i = 0; i < call.text.size(); ++i) {
    // Drops a carriage return only in front of a line feed: "a\r\nb" is shown as "a\nb", while a
    // lone one stays.
    if (call.text[i] == '\r' && i + 1 < call.text.size() && call.text[i + 1] == '\n') continue;
    shown += call.text[i];
  }
  shown += '\n';
  host::WriteStderr(shown);
}

namespace {

void LogStart(host::StartWay way, const std::string& text, const char* folder, bool started,
              bool waited) {
  std::lock_guard lock(host::Host().mutex);
  host::Host().processes.push_back({way, text, folder == nullptr ? "" : folder, started, waited});
}

// The command line with this program's own arguments behind it when asked.
std::string WithArguments(std::string commandLine, StartOptions options) {
  // With own arguments /s, the command "a.exe" becomes "a.exe" /s. Empty arguments add no trailing
  // blank.
  std::lock_guard lock(host::Host().mutex);
  if (options.forwardArguments && !host::Host().ownArguments.empty())
    commandLine.append(1, ' ').append(host::Host().ownArguments);
  return commandLine;
}

// A start that the system allows, as the start mode says. A program file
// that is not there is NotFound, as Windows reports it.
StartOutcome StartByMode(const std::string& commandLine, const char* folder, StartOptions options,
                         std::uint32_t* exitCode) {
  host::ProcessStart mode;
  std::uint32_t pretendCode;
  {
    // Copied out so that the lock is not held while a real program starts or is waited for.
    std::lock_guard lock(host::Host().mutex);
    mode = host::Host().processStart;
    pretendCode = host::Host().pretendExitCode;
  }
  if (mode == host::ProcessStart::Real) {
    // Without options.wait a null pointer goes in, so the caller's *exitCode stays untouched.
    if (host::SpawnProgram(commandLine.c_str(), folder, options.wait ? exitCode : nullptr))
      return StartOutcome::Started;
    // The program's path: the first word, without its quotes.
    const std::size_t end = commandLine.find('"', 1);
    // For "a b.exe" /s the closing quote is at index 8, so 7 characters from index 1 give a b.exe.
    // With no closing quote, everything after the first character is taken.
    const std::string program = commandLine.substr(1, end == std::string::npos ? end : end - 1);
    std::string path = program;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The start has already failed; this check only tells a missing file from other causes.
    return ::access(path.c_str(), F_OK) != 0 ? StartOutcome::NotFound : StartOutcome::Failed;
  }
  if (mode == host::ProcessStart::Fail) return StartOutcome::Failed;
  // The remaining mode runs nothing and reports success, with the pretended exit code for a caller
  // that waits.
  if (options.wait) *exitCode = pretendCode;
  return StartOutcome::Started;
}

}  // namespace

StartOutcome StartProgram(const char* commandLine, const char* folder, StartOptions options,
                          std::uint32_t* exitCode) {
  bool refused;
  {
    std::lock_guard lock(host::Host().mutex);
    refused = host::Host().elevationRequired;
  }
  const std::string command = WithArguments(commandLine == nullptr ? "" : commandLine, options);
  const StartOutcome outcome =
      refused ? StartOutcome::NeedsElevation : StartByMode(command, folder, options, exitCode);
  // Refused and failed starts are logged too. The entry comes after the start, so a program that
  // is waited for appears only once it has ended.
  LogStart(host::StartWay::Plain, command, folder, outcome == StartOutcome::Started,
           outcome == StartOutcome::Started && options.wait);
  return outcome;
}

ConsentOutcome StartProgramWithConsent(const char* program, const char* folder,
                                       StartOptions options, std::uint32_t* exitCode) {
  bool declined;
  {
    std::lock_guard lock(host::Host().mutex);
    // The consent setting counts only while elevation is required; otherwise nobody is asked, and
    // Declined has no effect.
    declined = host::Host().elevationRequired && host::Host().consent == host::Consent::Declined;
  }
  ConsentOutcome outcome = ConsentOutcome::Declined;
  // The path alone, quoted, so that blanks in it do not split it.
  std::string commandLine;
  if (program != nullptr) commandLine.append(1, '"').append(program).append(1, '"');
  commandLine = WithArguments(commandLine, options);
  if (!declined) {
    // A missing program file also ends as Failed here, since ConsentOutcome has no value for it.
    outcome = StartByMode(commandLine, folder, options, exitCode) == StartOutcome::Started
                  ? ConsentOutcome::Started
                  : ConsentOutcome::Failed;
  }
  // The log holds the path without the quotes that the command line needed, followed by any
  // forwarded arguments.
  LogStart(host::StartWay::WithConsent, WithArguments(program == nullptr ? "" : program, options), folder,
           outcome == ConsentOutcome::Started, outcome == ConsentOutcome::Started && options.wait);
  return outcome;
}

OwnBytes FindOwnData(std::uint16_t id) {
  std::lock_guard lock(host::Host().mutex);
  const auto found = host::Host().ownData.find(id);
  if (found == host::Host().ownData.end()) return {};
  // The bytes still belong to ownData: the result is good until SetOwnData replaces or removes
  // this id, or ResetDialogServices clears the map.
  return {found->second.data(), found->second.size()};
}

}  // namespace platform
