// Dialogs, drawing, message boxes, threads and processes of the host build.
// A dialog runs on the calling thread with a small queue: posted messages
// first, in order, then one WM_DRAWITEM for any number of invalidations of
// the meter, as a window's painting waits behind its posted messages.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dialog_services.h"
#include "platform/host/host_dialogs.h"
#include "platform/host/host_windows.h"
#include "resources/resource_ids.h"

extern char** environ;

namespace platform {
namespace host {
namespace {

constexpr std::uint32_t kOwnerDrawButton = 4;  // ODT_BUTTON
constexpr std::uint32_t kDrawEntire = 1;       // ODA_DRAWENTIRE
constexpr int kBarCells = 40;

struct Message {
  std::uint32_t message;
  WParam wParam;
  LParam lParam;
};

// The queue of one running dialog, shared with whoever posts to it, ends it
// or invalidates its meter; it outlives the dialog for late callers.
struct DialogLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Message> queue;
  bool meterDirty = false;
  bool ended = false;
  std::intptr_t result = 0;
};

struct HostDc {
  std::uint32_t align = kDefaultTextAlign;
  std::uint32_t color = kDefaultTextColor;
  int mode = kDefaultBkMode;
  // What the current WM_DRAWITEM drew, for the terminal bar.
  bool filled = false;
  Rect fill{};
  std::string text;
};

struct State {
  std::mutex mutex;
  std::map<WindowHandle, std::shared_ptr<DialogLoop>> openDialogs;
  std::vector<DialogRecord> endedDialogs;
  DialogMessageHook messageHook;
  TerminalMeter terminalMeter = TerminalMeter::Auto;
  bool barOnScreen = false;  // a bar line on stderr still waits for its line end

  std::map<DeviceContext, HostDc> contexts;
  std::uintptr_t nextContext = 0xDC0010;
  std::vector<DrawRecord> draws;

  std::vector<MessageBoxCall> boxes;
  MessageBoxHook boxHook;

  int afxWinInitResult = 1;

  bool threadFails = false;
  int runningThreads = 0;
  std::condition_variable threadsDone;

  ProcessStart processStart = ProcessStart::Real;
  std::vector<ProcessCall> processes;
};

// Never destroyed: detached threads may still use it while the process exits.
State& Host() {
  static auto* state = new State();
  return *state;
}

std::shared_ptr<DialogLoop> FindLoop(WindowHandle dialog) {
  std::lock_guard lock(Host().mutex);
  const auto it = Host().openDialogs.find(dialog);
  return it == Host().openDialogs.end() ? nullptr : it->second;
}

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
    std::lock_guard lock(Host().mutex);
    onScreen = Host().barOnScreen;
    Host().barOnScreen = false;
  }
  if (onScreen) WriteStderr("\n");
}

std::string WindowText(WindowHandle window) {
  std::vector<char> buffer(4096);
  const int length = GetWindowTextA(window, buffer.data(), static_cast<int>(buffer.size()));
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The meter as the proc drew it: the filled part as '#', the text behind.
void ShowBar(DeviceContext dc) {
  std::string line;
  {
    std::lock_guard lock(Host().mutex);
    State& host = Host();
    const bool show = host.terminalMeter == TerminalMeter::On ||
                      (host.terminalMeter == TerminalMeter::Auto && ::isatty(STDERR_FILENO));
    const auto it = host.contexts.find(dc);
    if (!show || it == host.contexts.end()) return;
    const HostDc& context = it->second;
    int cells = 0;
    if (context.filled) {
      const std::int64_t width = std::int64_t{context.fill.right} - context.fill.left;
      cells =
          static_cast<int>(std::clamp<std::int64_t>(width * kBarCells / kMeterWidth, 0, kBarCells));
    }
    std::string text = context.text.substr(0, 8);
    if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
    line = "\r[" + std::string(cells, '#') + std::string(kBarCells - cells, '.') + "] " + text;
    host.barOnScreen = true;
  }
  WriteStderr(line);
}

void ResetContext(DeviceContext dc) {
  std::lock_guard lock(Host().mutex);
  const auto it = Host().contexts.find(dc);
  if (it != Host().contexts.end()) it->second = HostDc();
}

void ThreadEnded() {
  std::lock_guard lock(Host().mutex);
  --Host().runningThreads;
  Host().threadsDone.notify_all();
}

// Splits a command line into words: blanks separate them, double quotes
// group blanks into a word and are dropped, backslashes are plain characters.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        word += line[i];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string HostPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

// Waits for the child on a thread of its own, so it leaves no zombie and
// nothing of the process's signal handling changes.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the child stays a zombie until we exit.
  }
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define TAVO_HAVE_SPAWN_CHDIR 1
#endif

bool Spawn(const std::string& program, std::vector<std::string>& words,
           const std::optional<std::string>& directory) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
#ifdef TAVO_HAVE_SPAWN_CHDIR
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  if (directory && ::posix_spawn_file_actions_addchdir_np(&actions, directory->c_str()) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The child starts with no signal blocked, whatever this thread blocks.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
#else
  // The child reports a failed chdir or exec through a pipe that closes
  // itself on a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (!directory || ::chdir(directory->c_str()) == 0)
      ::execve(program.c_str(), argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int childError = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
#endif
  ReapLater(pid);
  return true;
}

bool StartProgram(const char* commandLine, const char* currentDirectory) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() || words[0].empty()) return false;
  std::string program = HostPath(words[0]);
  // A relative program name is found from our folder, not the child's.
  if (program.front() != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return false;
    program = std::string(cwd.data()) + "/" + program;
  }
  words[0] = program;
  // Windows runs any program file it is given; files written here carry no
  // execute permission, so the named program gets it for its owner.
  struct stat info;
  if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0)
    ::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR);
  std::optional<std::string> directory;
  if (currentDirectory != nullptr) directory = HostPath(currentDirectory);
  return Spawn(program, words, directory);
}

}  // namespace

void ResetDialogServices() {
  {
    std::lock_guard lock(Host().mutex);
    State& host = Host();
    host.endedDialogs.clear();
    host.messageHook = nullptr;
    host.terminalMeter = TerminalMeter::Auto;
    host.draws.clear();
    host.boxes.clear();
    host.boxHook = nullptr;
    host.afxWinInitResult = 1;
    host.threadFails = false;
    host.processStart = ProcessStart::Real;
    host.processes.clear();
  }
  SetLanguage(std::nullopt);
  SetTempFolder(std::nullopt);
  SetTempPathFails(false);
  ClearClassLongs();
}

void SetAfxWinInitResult(int result) {
  std::lock_guard lock(Host().mutex);
  Host().afxWinInitResult = result;
}

std::vector<DialogRecord> EndedDialogs() {
  std::lock_guard lock(Host().mutex);
  return Host().endedDialogs;
}

std::vector<WindowHandle> OpenDialogs() {
  std::lock_guard lock(Host().mutex);
  std::vector<WindowHandle> dialogs;
  for (const auto& entry : Host().openDialogs) dialogs.push_back(entry.first);
  return dialogs;
}

void SetDialogMessageHook(DialogMessageHook hook) {
  std::lock_guard lock(Host().mutex);
  Host().messageHook = std::move(hook);
}

void SetTerminalMeter(TerminalMeter mode) {
  std::lock_guard lock(Host().mutex);
  Host().terminalMeter = mode;
}

DeviceContext CreateHostDeviceContext() {
  std::lock_guard lock(Host().mutex);
  const auto dc = reinterpret_cast<DeviceContext>(Host().nextContext);
  Host().nextContext += 0x10;
  Host().contexts[dc] = HostDc();
  return dc;
}

void DestroyHostDeviceContext(DeviceContext dc) {
  std::lock_guard lock(Host().mutex);
  Host().contexts.erase(dc);
}

std::vector<DrawRecord> DrawRecords() {
  std::lock_guard lock(Host().mutex);
  return Host().draws;
}

void ClearDrawRecords() {
  std::lock_guard lock(Host().mutex);
  Host().draws.clear();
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

bool WaitForHostThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(Host().mutex);
  return Host().threadsDone.wait_for(lock, timeout, [] { return Host().runningThreads == 0; });
}

void SetProcessStart(ProcessStart mode) {
  std::lock_guard lock(Host().mutex);
  Host().processStart = mode;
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

std::intptr_t DialogBoxParamA(InstanceHandle, int templateId, WindowHandle, DialogProc proc,
                              LParam initParam) {
  const auto texts = host::DialogTemplate(templateId);
  if (!texts || proc == nullptr) return -1;

  using host::WindowClass;
  const WindowHandle dialog =
      host::CreateHostWindow(WindowClass::Dialog, nullptr, 0, texts->caption);
  host::CreateHostWindow(WindowClass::Static, dialog, TAVO_IDC_TEXT, texts->text);
  const WindowHandle meter =
      host::CreateHostWindow(WindowClass::Button, dialog, TAVO_IDC_METER, "Button1");
  const DeviceContext dc = host::CreateHostDeviceContext();

  auto loop = std::make_shared<host::DialogLoop>();
  loop->meterDirty = true;  // showing the dialog paints the meter once
  host::SetInvalidateListener(meter, [loop] {
    std::lock_guard lock(loop->mutex);
    loop->meterDirty = true;
    loop->wake.notify_all();
  });
  {
    std::lock_guard lock(host::Host().mutex);
    host::Host().openDialogs[dialog] = loop;
  }

  host::DialogRecord record{templateId, dialog, {}, {}, 0, {}};
  const auto deliver = [&](std::uint32_t message, WParam wParam, LParam lParam) {
    host::DialogMessageHook hook;
    {
      std::lock_guard lock(host::Host().mutex);
      hook = host::Host().messageHook;
    }
    if (hook) hook(dialog, message, wParam, lParam);
    record.messages.push_back(message);
    proc(dialog, message, wParam, lParam);
  };

  // The focus goes to the first tab stop, the meter.
  deliver(kWmInitDialog, reinterpret_cast<WParam>(meter), initParam);
  for (;;) {
    host::Message message{};
    bool paint = false;
    {
      std::unique_lock lock(loop->mutex);
      loop->wake.wait(lock,
                      [&] { return loop->ended || !loop->queue.empty() || loop->meterDirty; });
      if (loop->ended) break;
      if (!loop->queue.empty()) {
        message = loop->queue.front();
        loop->queue.pop_front();
      } else {
        loop->meterDirty = false;
        paint = true;
      }
    }
    if (!paint) {
      deliver(message.message, message.wParam, message.lParam);
      continue;
    }
    host::ResetContext(dc);
    DrawItem item{host::kOwnerDrawButton,
                  TAVO_IDC_METER,
                  0,
                  host::kDrawEntire,
                  0,
                  meter,
                  dc,
                  Rect{0, 0, host::kMeterWidth, host::kMeterHeight},
                  0};
    deliver(kWmDrawItem, TAVO_IDC_METER, reinterpret_cast<LParam>(&item));
    host::ShowBar(dc);
  }

  {
    std::lock_guard lock(loop->mutex);
    record.result = loop->result;
  }
  record.caption = host::WindowText(dialog);
  record.text = host::WindowText(GetDlgItem(dialog, TAVO_IDC_TEXT));
  {
    std::lock_guard lock(host::Host().mutex);
    host::Host().openDialogs.erase(dialog);
    host::Host().endedDialogs.push_back(record);
  }
  host::DestroyHostWindow(dialog);
  host::DestroyHostDeviceContext(dc);
  host::EndBarLine();
  return record.result;
}

bool EndDialog(WindowHandle dialog, std::intptr_t result) {
  const auto loop = host::FindLoop(dialog);
  if (!loop) return false;
  std::lock_guard lock(loop->mutex);
  loop->ended = true;
  loop->result = result;
  loop->wake.notify_all();
  return true;
}

bool PostMessageA(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  // Only dialogs have a queue here; a closed dialog's handle finds none.
  const auto loop = host::FindLoop(window);
  if (!loop) return false;
  std::lock_guard lock(loop->mutex);
  if (loop->ended) return true;  // accepted, and dropped with the window
  loop->queue.push_back({message, wParam, lParam});
  loop->wake.notify_all();
  return true;
}

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, std::uint32_t type) {
  host::MessageBoxCall call{owner, text == nullptr ? "" : text,
                            caption == nullptr ? "Error" : caption, type,
                            std::this_thread::get_id()};
  host::MessageBoxHook hook;
  {
    std::lock_guard lock(host::Host().mutex);
    host::Host().boxes.push_back(call);
    hook = host::Host().boxHook;
  }
  if (hook) return hook(call);
  host::EndBarLine();
  std::string shown = call.caption + ": ";
  for (std::size_t i = 0; i < call.text.size(); ++i) {
    if (call.text[i] == '\r' && i + 1 < call.text.size() && call.text[i + 1] == '\n') continue;
    shown += call.text[i];
  }
  shown += '\n';
  host::WriteStderr(shown);
  return kIdOk;
}

int FillRect(DeviceContext dc, const Rect* rect, std::intptr_t brush) {
  if (rect == nullptr) return 0;
  std::lock_guard lock(host::Host().mutex);
  const auto it = host::Host().contexts.find(dc);
  if (it == host::Host().contexts.end()) return 0;
  host::HostDc& context = it->second;
  context.filled = true;
  context.fill = *rect;
  host::Host().draws.push_back({dc,
                                host::DrawCall::FillRect,
                                *rect,
                                brush,
                                {},
                                0,
                                0,
                                context.align,
                                context.color,
                                context.mode});
  return 1;
}

std::uint32_t GetSysColor(int index) {
  // Fixed and distinct per index, so a test can tell which one was asked for.
  return 0x00A00000u + static_cast<std::uint32_t>(index & 0xFF) * 0x0101u;
}

std::uint32_t SetTextAlign(DeviceContext dc, std::uint32_t align) {
  std::lock_guard lock(host::Host().mutex);
  const auto it = host::Host().contexts.find(dc);
  if (it == host::Host().contexts.end()) return 0xFFFFFFFFu;  // GDI_ERROR
  host::HostDc& context = it->second;
  const std::uint32_t previous = context.align;
  context.align = align;
  host::Host().draws.push_back({dc,
                                host::DrawCall::SetTextAlign,
                                {},
                                0,
                                {},
                                0,
                                0,
                                context.align,
                                context.color,
                                context.mode});
  return previous;
}

std::uint32_t SetTextColor(DeviceContext dc, std::uint32_t color) {
  std::lock_guard lock(host::Host().mutex);
  const auto it = host::Host().contexts.find(dc);
  if (it == host::Host().contexts.end()) return 0xFFFFFFFFu;  // CLR_INVALID
  host::HostDc& context = it->second;
  const std::uint32_t previous = context.color;
  context.color = color;
  host::Host().draws.push_back({dc,
                                host::DrawCall::SetTextColor,
                                {},
                                0,
                                {},
                                0,
                                0,
                                context.align,
                                context.color,
                                context.mode});
  return previous;
}

int SetBkMode(DeviceContext dc, int mode) {
  std::lock_guard lock(host::Host().mutex);
  const auto it = host::Host().contexts.find(dc);
  if (it == host::Host().contexts.end()) return 0;
  host::HostDc& context = it->second;
  const int previous = context.mode;
  context.mode = mode;
  host::Host().draws.push_back(
      {dc, host::DrawCall::SetBkMode, {}, 0, {}, 0, 0, context.align, context.color, context.mode});
  return previous;
}

bool TextOutClipped(DeviceContext dc, int x, int y, const Rect* clip, const char* text, int length) {
  if (length < 0 || (text == nullptr && length > 0) || clip == nullptr) return false;
  std::lock_guard lock(host::Host().mutex);
  const auto it = host::Host().contexts.find(dc);
  if (it == host::Host().contexts.end()) return false;
  host::HostDc& context = it->second;
  context.text.assign(text == nullptr ? "" : text, static_cast<std::size_t>(length));
  host::Host().draws.push_back({dc,
                                host::DrawCall::TextOut,
                                *clip,
                                0,
                                context.text,
                                x,
                                y,
                                context.align,
                                context.color,
                                context.mode});
  return true;
}

bool CreateThread(ThreadStart start, void* parameter) {
  if (start == nullptr) return false;
  {
    std::lock_guard lock(host::Host().mutex);
    if (host::Host().threadFails) return false;
    ++host::Host().runningThreads;
  }
  try {
    std::thread([start, parameter] {
      start(parameter);
      host::ThreadEnded();
    }).detach();
  } catch (const std::system_error&) {
    host::ThreadEnded();
    return false;
  }
  return true;
}

bool CreateProcessA(char* commandLine, std::uint32_t creationFlags, const char* currentDirectory,
                    std::uint16_t showWindow) {
  host::ProcessStart mode;
  {
    std::lock_guard lock(host::Host().mutex);
    mode = host::Host().processStart;
  }
  bool started = mode == host::ProcessStart::Pretend;
  if (mode == host::ProcessStart::Real && commandLine != nullptr)
    started = host::StartProgram(commandLine, currentDirectory);

  host::ProcessCall call{commandLine == nullptr ? "" : commandLine, creationFlags, std::nullopt,
                         showWindow, started};
  if (currentDirectory != nullptr) call.currentDirectory = currentDirectory;
  std::lock_guard lock(host::Host().mutex);
  host::Host().processes.push_back(std::move(call));
  return started;
}

}  // namespace platform
