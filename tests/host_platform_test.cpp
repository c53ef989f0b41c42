// The host build of the platform operations: the dialog loop and its
// queue, painting into the host device context, message boxes, the string
// table, files and folders, the temporary folder and starting programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog_services.h"
#include "platform/host/host_dialogs.h"
#include "platform/host/host_windows.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using platform::LParam;
using platform::WindowHandle;
using platform::WParam;
using tavo_test::TempFolder;

constexpr std::uint32_t kWmUser = 0x0400;

std::string Windows(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Resets the host before and after each test and keeps the terminal bar and
// message boxes off the output unless a test asks for them.
class HostTest : public testing::Test {
 protected:
  void SetUp() override { Quiet(); }
  void TearDown() override {
    EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));
    Quiet();
  }
  static void Quiet() {
    host::ResetDialogServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
  }
};

// ---- Dialog loop ----

// What a test dialog proc does and saw; the procs are plain functions, so
// they reach it as a process-wide value.
struct Script {
  std::mutex mutex;
  WindowHandle dialog = nullptr;
  WindowHandle meter = nullptr;
  std::vector<std::uint32_t> messages;
  std::vector<std::pair<WParam, LParam>> commands;
  std::vector<platform::DrawItem> draws;
  std::vector<std::int32_t> paintedPercents;
  std::vector<std::uint32_t> alignBeforeDraw;  // what each fresh context held
  std::promise<void> sawCommand8;
  std::promise<void> painted42;
  bool painted42Set = false;
  std::thread::id workerThread;

  void Reset() {
    std::lock_guard lock(mutex);
    dialog = nullptr;
    meter = nullptr;
    messages.clear();
    commands.clear();
    draws.clear();
    paintedPercents.clear();
    alignBeforeDraw.clear();
    sawCommand8 = {};
    painted42 = {};
    painted42Set = false;
  }
};
Script script;

// Paints the meter as the stub does: the filled part, then the centred text.
void PaintMeter(const platform::DrawItem& item) {
  const std::int32_t percent = platform::GetWindowLongA(item.item, platform::kGwlUserData);
  platform::Rect fill = item.rect;
  fill.right = (item.rect.right - item.rect.left) * percent / 100;
  platform::FillRect(item.dc, &fill, platform::kColorHighlight + 1);
  const std::string text = std::to_string(percent) + "%";
  const std::uint32_t previousAlign = platform::SetTextAlign(item.dc, platform::kTaCenterTop);
  platform::SetTextColor(item.dc, platform::GetSysColor(platform::kColorHighlightText));
  platform::SetBkMode(item.dc, platform::kTransparent);
  platform::TextOutClipped(item.dc, (item.rect.left + item.rect.right) / 2, item.rect.top,
                           &item.rect, text.c_str(), static_cast<int>(text.size()));
  std::lock_guard lock(script.mutex);
  script.draws.push_back(item);
  script.paintedPercents.push_back(percent);
  script.alignBeforeDraw.push_back(previousAlign);
}

// Records every message; paints on WM_DRAWITEM; ends with 1 on command 1.
std::intptr_t TAVO_CALLBACK RecordingProc(WindowHandle dialog, std::uint32_t message, WParam wParam,
                                          LParam lParam) {
  {
    std::lock_guard lock(script.mutex);
    script.messages.push_back(message);
    if (message == platform::kWmInitDialog) {
      script.dialog = dialog;
      script.meter = platform::GetDlgItem(dialog, TAVO_IDC_METER);
    }
    if (message == platform::kWmCommand) script.commands.emplace_back(wParam, lParam);
  }
  if (message == platform::kWmDrawItem) PaintMeter(*reinterpret_cast<platform::DrawItem*>(lParam));
  if (message == platform::kWmCommand && wParam == 1) platform::EndDialog(dialog, 1);
  return 0;
}

// Posts two commands, waits until the second has arrived, then ends the
// dialog from this thread.
std::uint32_t TAVO_CALLBACK PostThenEnd(void* parameter) {
  auto dialog = static_cast<WindowHandle>(parameter);
  std::future<void> seen = script.sawCommand8.get_future();
  platform::PostMessageA(dialog, platform::kWmCommand, 7, 70);
  platform::PostMessageA(dialog, platform::kWmCommand, 8, 80);
  seen.wait();
  platform::EndDialog(dialog, 42);
  return 0;
}

std::intptr_t TAVO_CALLBACK PostingProc(WindowHandle dialog, std::uint32_t message, WParam wParam,
                                        LParam lParam) {
  RecordingProc(dialog, message, wParam, lParam);
  if (message == platform::kWmInitDialog) {
    EXPECT_TRUE(platform::CreateThread(PostThenEnd, dialog));
  }
  if (message == platform::kWmCommand && wParam == 8) script.sawCommand8.set_value();
  return 0;
}

TEST_F(HostTest, PostedCommandsArriveInOrderAndAnotherThreadEndsTheDialog) {
  script.Reset();
  const std::intptr_t result =
      platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, PostingProc, 5);
  EXPECT_EQ(result, 42);

  std::lock_guard lock(script.mutex);
  ASSERT_FALSE(script.messages.empty());
  EXPECT_EQ(script.messages.front(), platform::kWmInitDialog);
  const std::vector<std::pair<WParam, LParam>> expected = {{7, 70}, {8, 80}};
  EXPECT_EQ(script.commands, expected);

  const auto ended = host::EndedDialogs();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].result, 42);
  EXPECT_EQ(ended[0].dialog, script.dialog);
  EXPECT_EQ(ended[0].messages, script.messages);
  EXPECT_TRUE(host::OpenDialogs().empty());
}

// The window layout, the icon and the init parameter, seen from inside.
struct InitView {
  LParam initParam = 0;
  WParam focus = 0;
  std::string caption;
  std::string text;
  WindowHandle meter = nullptr;
  WindowHandle textControl = nullptr;
  WindowHandle missing = reinterpret_cast<WindowHandle>(1);
};
InitView initView;

std::intptr_t TAVO_CALLBACK InspectingProc(WindowHandle dialog, std::uint32_t message,
                                           WParam wParam, LParam lParam) {
  if (message != platform::kWmInitDialog) return 0;
  initView.initParam = lParam;
  initView.focus = wParam;
  char buffer[512];
  platform::GetWindowTextA(dialog, buffer, sizeof buffer);
  initView.caption = buffer;
  initView.textControl = platform::GetDlgItem(dialog, TAVO_IDC_TEXT);
  initView.meter = platform::GetDlgItem(dialog, TAVO_IDC_METER);
  initView.missing = platform::GetDlgItem(dialog, 999);
  platform::GetWindowTextA(initView.textControl, buffer, sizeof buffer);
  initView.text = buffer;
  platform::SetWindowTextA(initView.textControl, (initView.text + "C:\\Work\\").c_str());
  platform::SetClassLongA(
      dialog, platform::kGclHIcon,
      reinterpret_cast<std::intptr_t>(platform::LoadIconA(nullptr, TAVO_IDI_MAIN)));
  platform::EndDialog(dialog, 3);  // ends before anything is painted
  return 1;
}

TEST_F(HostTest, DialogShowsTheTemplateOfTheUserLanguage) {
  struct Case {
    host::Language language;
    const char* caption;
    const char* text;
  };
  const Case cases[] = {
      {host::Language::English, "Preparing Tavo Installation",
       "Please wait while decompressing installation files to:\n"},
      {host::Language::German, "Bereite Tavo Installation vor",
       "Entpacke Tavo-Installationsdateien nach:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    host::ResetDialogServices();
    host::SetLanguage(c.language);
    initView = {};
    EXPECT_EQ(platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, InspectingProc, 77),
              3);

    EXPECT_EQ(initView.initParam, 77);
    EXPECT_EQ(initView.caption, c.caption);
    EXPECT_EQ(initView.text, c.text);
    ASSERT_NE(initView.meter, nullptr);
    ASSERT_NE(initView.textControl, nullptr);
    EXPECT_NE(initView.meter, initView.textControl);
    EXPECT_EQ(initView.focus, reinterpret_cast<WParam>(initView.meter));
    EXPECT_EQ(initView.missing, nullptr);

    const auto ended = host::EndedDialogs();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].caption, c.caption);
    EXPECT_EQ(ended[0].text, std::string(c.text) + "C:\\Work\\");
    EXPECT_EQ(ended[0].messages, std::vector<std::uint32_t>{platform::kWmInitDialog});
    const auto icon = platform::LoadIconA(nullptr, TAVO_IDI_MAIN);
    EXPECT_NE(icon, nullptr);
    EXPECT_EQ(host::ClassLong(host::WindowClass::Dialog, platform::kGclHIcon),
              reinterpret_cast<std::intptr_t>(icon));
    // The dialog's windows are gone with it.
    EXPECT_FALSE(host::IsHostWindow(initView.meter));
  }
  EXPECT_EQ(platform::LoadIconA(nullptr, TAVO_IDI_MAIN + 1), nullptr);
}

TEST_F(HostTest, UnknownTemplateRunsNothing) {
  script.Reset();
  EXPECT_EQ(platform::DialogBoxParamA(nullptr, 999, nullptr, RecordingProc, 0), -1);
  EXPECT_TRUE(script.messages.empty());
  EXPECT_TRUE(host::EndedDialogs().empty());
}

TEST_F(HostTest, CallsOnAnEndedDialogFailHarmlessly) {
  script.Reset();
  initView = {};
  EXPECT_EQ(platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, InspectingProc, 0), 3);
  const WindowHandle dialog = host::EndedDialogs().at(0).dialog;
  EXPECT_FALSE(platform::PostMessageA(dialog, platform::kWmCommand, 1, 0));
  EXPECT_FALSE(platform::EndDialog(dialog, 1));
  EXPECT_EQ(platform::GetDlgItem(dialog, TAVO_IDC_METER), nullptr);
  // A worker that still reports progress to the old meter changes nothing.
  EXPECT_EQ(platform::SetWindowLongA(initView.meter, platform::kGwlUserData, 50), 0);
  EXPECT_FALSE(platform::InvalidateRect(initView.meter));
  EXPECT_EQ(platform::GetWindowLongA(initView.meter, platform::kGwlUserData), 0);
  char buffer[8] = "x";
  EXPECT_EQ(platform::GetWindowTextA(dialog, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

// Sets 42 % on the meter and invalidates it several times, waits until the
// dialog has painted 42, then has it end itself through command 1.
std::uint32_t TAVO_CALLBACK ReportFromWorker(void* parameter) {
  auto dialog = static_cast<WindowHandle>(parameter);
  script.workerThread = std::this_thread::get_id();
  std::future<void> painted = script.painted42.get_future();
  const WindowHandle meter = platform::GetDlgItem(dialog, TAVO_IDC_METER);
  platform::SetWindowLongA(meter, platform::kGwlUserData, 42);
  for (int i = 0; i < 3; ++i) platform::InvalidateRect(meter);
  painted.wait();
  platform::PostMessageA(dialog, platform::kWmCommand, 1, 0);
  return 0;
}

std::intptr_t TAVO_CALLBACK WorkerProc(WindowHandle dialog, std::uint32_t message, WParam wParam,
                                       LParam lParam) {
  RecordingProc(dialog, message, wParam, lParam);
  if (message == platform::kWmInitDialog) {
    EXPECT_TRUE(platform::CreateThread(ReportFromWorker, dialog));
  }
  if (message == platform::kWmDrawItem) {
    std::lock_guard lock(script.mutex);
    if (script.paintedPercents.back() == 42 && !script.painted42Set) {
      script.painted42Set = true;
      script.painted42.set_value();
    }
  }
  return 0;
}

TEST_F(HostTest, InvalidationFromAnotherThreadPaintsTheMeter) {
  script.Reset();
  host::ClearDrawRecords();
  EXPECT_EQ(platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, WorkerProc, 0), 1);

  std::lock_guard lock(script.mutex);
  ASSERT_FALSE(script.draws.empty());
  for (const platform::DrawItem& item : script.draws) {
    EXPECT_EQ(item.controlId, static_cast<std::uint32_t>(TAVO_IDC_METER));
    EXPECT_EQ(item.item, script.meter);
    EXPECT_NE(item.dc, nullptr);
    EXPECT_EQ(item.rect.left, 0);
    EXPECT_EQ(item.rect.top, 0);
    EXPECT_EQ(item.rect.right, host::kMeterWidth);
    EXPECT_EQ(item.rect.bottom, host::kMeterHeight);
  }
  EXPECT_EQ(script.paintedPercents.back(), 42);
  // Every WM_DRAWITEM gets a fresh context.
  for (std::uint32_t align : script.alignBeforeDraw) EXPECT_EQ(align, host::kDefaultTextAlign);

  // What the 42 % paint drew.
  const auto records = host::DrawRecords();
  const auto text = std::find_if(records.rbegin(), records.rend(), [](const host::DrawRecord& r) {
    return r.call == host::DrawCall::TextOut;
  });
  ASSERT_NE(text, records.rend());
  EXPECT_EQ(text->text, "42%");
  EXPECT_EQ(text->x, host::kMeterWidth / 2);
  EXPECT_EQ(text->y, 0);
  EXPECT_EQ(text->textAlign, platform::kTaCenterTop);
  EXPECT_EQ(text->textColor, platform::GetSysColor(platform::kColorHighlightText));
  EXPECT_EQ(text->bkMode, platform::kTransparent);
  const auto fill = std::find_if(text, records.rend(), [](const host::DrawRecord& r) {
    return r.call == host::DrawCall::FillRect;
  });
  ASSERT_NE(fill, records.rend());
  EXPECT_EQ(fill->rect.right, host::kMeterWidth * 42 / 100);
  EXPECT_EQ(fill->brush, platform::kColorHighlight + 1);
  EXPECT_NE(platform::GetSysColor(platform::kColorHighlight),
            platform::GetSysColor(platform::kColorHighlightText));
}

// Invalidates three times and posts a command while the dialog initialises,
// asks to end it from the first paint.
std::intptr_t TAVO_CALLBACK CoalescingProc(WindowHandle dialog, std::uint32_t message,
                                           WParam wParam, LParam lParam) {
  RecordingProc(dialog, message, wParam, lParam);
  if (message == platform::kWmInitDialog) {
    const WindowHandle meter = platform::GetDlgItem(dialog, TAVO_IDC_METER);
    for (int i = 0; i < 3; ++i) platform::InvalidateRect(meter);
    platform::PostMessageA(dialog, kWmUser, 0, 0);
  }
  if (message == platform::kWmDrawItem) platform::PostMessageA(dialog, platform::kWmCommand, 1, 0);
  return 0;
}

TEST_F(HostTest, PostedMessagesComeBeforeOneCoalescedPaint) {
  script.Reset();
  EXPECT_EQ(platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, CoalescingProc, 0), 1);
  const std::vector<std::uint32_t> expected = {platform::kWmInitDialog, kWmUser,
                                               platform::kWmDrawItem, platform::kWmCommand};
  std::lock_guard lock(script.mutex);
  EXPECT_EQ(script.messages, expected);
  // Nothing reported yet: the meter shows 0 %.
  EXPECT_EQ(script.paintedPercents, std::vector<std::int32_t>{0});
}

// Sets 42 % before the first paint and ends the dialog from it.
std::intptr_t TAVO_CALLBACK PaintOnceProc(WindowHandle dialog, std::uint32_t message, WParam wParam,
                                          LParam lParam) {
  RecordingProc(dialog, message, wParam, lParam);
  if (message == platform::kWmInitDialog)
    platform::SetWindowLongA(platform::GetDlgItem(dialog, TAVO_IDC_METER), platform::kGwlUserData,
                             42);
  if (message == platform::kWmDrawItem) platform::EndDialog(dialog, 1);
  return 0;
}

TEST_F(HostTest, TerminalBarFollowsEachPaintWhenSwitchedOn) {
  struct Case {
    host::TerminalMeter mode;
    std::string expected;
  };
  // 126 of 300 pixels filled: 16 of 40 cells; the line ends with the dialog.
  const Case cases[] = {
      {host::TerminalMeter::On, "\r[" + std::string(16, '#') + std::string(24, '.') + "]  42%\n"},
      {host::TerminalMeter::Off, ""},
  };
  for (const Case& c : cases) {
    script.Reset();
    host::SetTerminalMeter(c.mode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, PaintOnceProc, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

// ---- Message boxes ----

std::uint32_t TAVO_CALLBACK ReportErrorThenEnd(void* parameter) {
  auto dialog = static_cast<WindowHandle>(parameter);
  script.workerThread = std::this_thread::get_id();
  platform::MessageBoxA(dialog, "broken\r\nstop", "Tavo! Installer", platform::kMbIconError);
  platform::EndDialog(dialog, 1);
  return 0;
}

std::intptr_t TAVO_CALLBACK ErrorProc(WindowHandle dialog, std::uint32_t message, WParam wParam,
                                      LParam lParam) {
  RecordingProc(dialog, message, wParam, lParam);
  if (message == platform::kWmInitDialog) {
    EXPECT_TRUE(platform::CreateThread(ReportErrorThenEnd, dialog));
  }
  return 0;
}

TEST_F(HostTest, MessageBoxHookSeesTheBoxWhileItsOwnerDialogIsOpen) {
  script.Reset();
  std::vector<bool> ownerOpen;
  host::SetMessageBoxHook([&ownerOpen](const host::MessageBoxCall& call) {
    const auto open = host::OpenDialogs();
    ownerOpen.push_back(std::find(open.begin(), open.end(), call.owner) != open.end());
    // Logged before the hook runs.
    EXPECT_EQ(host::MessageBoxCalls().size(), 1u);
    return 99;
  });
  EXPECT_EQ(platform::DialogBoxParamA(nullptr, TAVO_IDD_PROGRESS, nullptr, ErrorProc, 0), 1);
  EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));

  EXPECT_EQ(ownerOpen, std::vector<bool>{true});
  const auto calls = host::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, host::EndedDialogs().at(0).dialog);
  EXPECT_EQ(calls[0].text, "broken\r\nstop");
  EXPECT_EQ(calls[0].caption, "Tavo! Installer");
  EXPECT_EQ(calls[0].type, platform::kMbIconError);
  EXPECT_EQ(calls[0].thread, script.workerThread);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

TEST_F(HostTest, MessageBoxWithoutHookWritesToStderrAndAnswersOk) {
  testing::internal::CaptureStderr();
  const int answer = platform::MessageBoxA(nullptr, "line one\r\nline two", "Tavo! Installer",
                                           platform::kMbIconError | platform::kMbOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tavo! Installer: line one\nline two\n");
  EXPECT_EQ(answer, platform::kIdOk);
  const auto calls = host::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, nullptr);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// ---- Start-up switches and threads ----

std::uint32_t TAVO_CALLBACK NeverRuns(void*) {
  ADD_FAILURE() << "a thread ran although starting threads fails";
  return 0;
}

TEST_F(HostTest, SwitchesMakeStartAndThreadsFail) {
  EXPECT_EQ(platform::AfxWinInit(nullptr, nullptr, nullptr, 1), 1);
  host::SetAfxWinInitResult(0);
  EXPECT_EQ(platform::AfxWinInit(nullptr, nullptr, nullptr, 1), 0);

  host::SetCreateThreadFails(true);
  EXPECT_FALSE(platform::CreateThread(NeverRuns, nullptr));

  host::ResetDialogServices();
  EXPECT_EQ(platform::AfxWinInit(nullptr, nullptr, nullptr, 1), 1);
}

// ---- String table ----

class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      if (value != nullptr) saved_[name] = value;
    }
  }
  ~EnvironmentGuard() {
    for (const char* name : kNames) {
      const auto it = saved_.find(name);
      if (it == saved_.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
  }
  static void Set(const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "TMPDIR"};

 private:
  std::map<std::string, std::string> saved_;
};

std::string Load(std::uint32_t id, int size = 256) {
  std::vector<char> buffer(static_cast<std::size_t>(size), '#');
  const int length = platform::LoadStringA(nullptr, id, buffer.data(), size);
  EXPECT_EQ(static_cast<std::size_t>(length), std::string(buffer.data()).size());
  return buffer.data();
}

TEST_F(HostTest, StringTableInBothLanguages) {
  struct Case {
    std::uint32_t id;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {TAVO_IDS_DATA_ERROR,
       "Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged "
       "during downloading.\r\nAborting installation",
       "Fehler in den Installationsdaten\r\nDas Installationsprogramm ist defekt, evtl. wurde es "
       "beim Transport beschädigt\r\nInstallation wurde abgebrochen!"},
      {TAVO_IDS_WRITE_ERROR_HEAD, "Error copying the file: \"",
       "Fehler beim Kopieren der Datei: \""},
      {TAVO_IDS_WRITE_ERROR_TAIL,
       "\"\r\nMaybe the harddisc is full or you haven't got write permission.",
       "\"\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?"},
      {TAVO_IDS_NO_OUTCOME, "There was an error decompressing the files",
       "Beim Entpacken der Installationsdaten trat ein fataler Fehler auf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    host::SetLanguage(host::Language::English);
    EXPECT_EQ(Load(c.id), c.english);
    host::SetLanguage(host::Language::German);
    EXPECT_EQ(Load(c.id), c.german);
  }
  // The umlaut arrives as UTF-8, as every text of the platform layer.
  EXPECT_NE(Load(TAVO_IDS_DATA_ERROR).find("besch\xC3\xA4"
                                           "digt"),
            std::string::npos);

  host::SetLanguage(host::Language::English);
  EXPECT_EQ(Load(TAVO_IDS_NO_OUTCOME, 6), "There");
  EXPECT_EQ(Load(TAVO_IDS_NO_OUTCOME, 1), "");
  EXPECT_EQ(Load(1), "");
  EXPECT_EQ(Load(6), "");
  char untouched = 'x';
  EXPECT_EQ(platform::LoadStringA(nullptr, TAVO_IDS_NO_OUTCOME, &untouched, 0), 0);
  EXPECT_EQ(untouched, 'x');
}

TEST_F(HostTest, LanguageFollowsTheEnvironmentUnlessSet) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    host::Language expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, host::Language::English},
      {nullptr, nullptr, "de_DE.UTF-8", host::Language::German},
      {nullptr, nullptr, "en_US.UTF-8", host::Language::English},
      {nullptr, "de_AT", "en_US", host::Language::German},
      {"C", "de_DE", "de_DE", host::Language::English},
      {"", "", "de_CH", host::Language::German},
      {"de", nullptr, "en_GB", host::Language::German},
  };
  EnvironmentGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
                 << (c.lang ? c.lang : "-"));
    EnvironmentGuard::Set("LC_ALL", c.lcAll);
    EnvironmentGuard::Set("LC_MESSAGES", c.lcMessages);
    EnvironmentGuard::Set("LANG", c.lang);
    EXPECT_EQ(host::UserLanguage(), c.expected);
    host::SetLanguage(c.expected == host::Language::German ? host::Language::English
                                                           : host::Language::German);
    EXPECT_NE(host::UserLanguage(), c.expected);
    host::SetLanguage(std::nullopt);
  }
}

// ---- Files and folders ----

struct Listed {
  std::string path;
  bool dots;
  bool folder;
  bool readOnly;
  bool normal;
  bool operator<(const Listed& o) const { return path < o.path; }
  bool operator==(const Listed& o) const = default;
};

std::vector<Listed> List(const std::string& pattern) {
  std::vector<Listed> listed;
  platform::FileFinder finder;
  bool more = finder.FindFile(pattern.c_str());
  while (more) {
    more = finder.FindNextFile();
    char path[512];
    EXPECT_TRUE(finder.GetFilePath(path, sizeof path));
    listed.push_back({path, finder.IsDots(), finder.MatchesMask(0x10), finder.MatchesMask(0x01),
                      finder.MatchesMask(0x80)});
  }
  finder.Close();
  std::sort(listed.begin(), listed.end());
  return listed;
}

TEST_F(HostTest, FileFinderListsEveryEntryWithDotsAndAttributes) {
  TempFolder temp;
  fs::create_directory(temp.path() / "sub");
  std::ofstream(temp.path() / "sub" / "inner.txt") << "x";
  std::ofstream(temp.path() / "plain.txt") << "x";
  std::ofstream(temp.path() / "locked.txt") << "x";
  fs::permissions(temp.path() / "locked.txt", fs::perms::owner_read | fs::perms::group_read);

  const std::string folder = Windows(temp.path());
  std::vector<Listed> expected = {
      {folder + "\\.", true, true, false, false},
      {folder + "\\..", true, true, false, false},
      {folder + "\\locked.txt", false, false, true, false},
      {folder + "\\plain.txt", false, false, false, true},
      {folder + "\\sub", false, true, false, false},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(List(folder + "\\*.*"), expected);
  EXPECT_EQ(platform::GetFileAttributesA((folder + "\\locked.txt").c_str()), 0x01u);
  EXPECT_EQ(platform::GetFileAttributesA((folder + "\\sub").c_str()), 0x10u);

  // Only "<folder>\*.*" is understood; anything else lists nothing.
  for (const std::string& pattern : {folder + "\\*.txt", folder + "\\*", folder + "\\missing\\*.*",
                                     std::string("\\*.*"), std::string("*.*"), folder}) {
    SCOPED_TRACE(pattern);
    platform::FileFinder finder;
    EXPECT_FALSE(finder.FindFile(pattern.c_str()));
    EXPECT_FALSE(finder.FindNextFile());
    char path[512];
    EXPECT_FALSE(finder.GetFilePath(path, sizeof path));
  }
}

TEST_F(HostTest, FileFinderPathMustFitTheBuffer) {
  TempFolder temp;
  const std::string folder = Windows(temp.path());
  platform::FileFinder finder;
  ASSERT_TRUE(finder.FindFile((folder + "\\*.*").c_str()));
  char path[512];
  EXPECT_FALSE(finder.GetFilePath(path, sizeof path)) << "no current entry before FindNextFile";
  finder.FindNextFile();
  ASSERT_TRUE(finder.GetFilePath(path, sizeof path));
  const std::string full = path;  // folder\. or folder\..
  EXPECT_TRUE(finder.GetFilePath(path, static_cast<std::uint32_t>(full.size() + 1)));
  EXPECT_FALSE(finder.GetFilePath(path, static_cast<std::uint32_t>(full.size())));
}

TEST_F(HostTest, DeletingFilesAndRemovingFoldersAsWindowsDoes) {
  struct Case {
    const char* name;
    const char* target;  // below the fixture folder
    bool removeFolder;   // RemoveDirectoryA, else DeleteFileA
    bool succeeds;
  };
  const Case cases[] = {
      {"file", "plain.txt", false, true},
      {"read-only file", "locked.txt", false, false},
      {"missing file", "nothing.txt", false, false},
      {"folder given to DeleteFileA", "empty", false, false},
      {"empty folder", "empty", true, true},
      {"folder with a file", "full", true, false},
      {"file given to RemoveDirectoryA", "plain.txt", true, false},
      {"missing folder", "nothing", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    fs::create_directory(temp.path() / "empty");
    fs::create_directory(temp.path() / "full");
    std::ofstream(temp.path() / "full" / "inside.txt") << "x";
    std::ofstream(temp.path() / "plain.txt") << "x";
    std::ofstream(temp.path() / "locked.txt") << "x";
    fs::permissions(temp.path() / "locked.txt", fs::perms::owner_read);

    const fs::path target = temp.path() / c.target;
    const bool existed = fs::exists(target);
    const std::string path = Windows(target);
    const bool result = c.removeFolder ? platform::RemoveDirectoryA(path.c_str())
                                       : platform::DeleteFileA(path.c_str());
    EXPECT_EQ(result, c.succeeds);
    EXPECT_EQ(fs::exists(target), existed && !c.succeeds);
    EXPECT_TRUE(fs::exists(temp.path() / "full" / "inside.txt"));
  }
}

TEST_F(HostTest, TempPathInBackslashFormWithOneTrailingBackslash) {
  EnvironmentGuard guard;
  struct Case {
    const char* tmpdir;
    std::optional<std::string> setFolder;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt, "\\tmp\\"},
      {"", std::nullopt, "\\tmp\\"},
      {"/var/tmp/user", std::nullopt, "\\var\\tmp\\user\\"},
      {"/var/tmp/user/", std::nullopt, "\\var\\tmp\\user\\"},
      {"/var/tmp", std::string("/scratch/run"), "\\scratch\\run\\"},
      {nullptr, std::string("\\scratch\\"), "\\scratch\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EnvironmentGuard::Set("TMPDIR", c.tmpdir);
    host::SetTempFolder(c.setFolder);
    char buffer[256];
    const std::uint32_t length = platform::GetTempPathA(sizeof buffer, buffer);
    EXPECT_EQ(length, c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);

    // A buffer one byte short reports the size it needs.
    const auto size = static_cast<std::uint32_t>(c.expected.size());
    EXPECT_EQ(platform::GetTempPathA(size, buffer), size + 1);
    EXPECT_EQ(platform::GetTempPathA(size + 1, buffer), size);
  }
  host::SetTempPathFails(true);
  char buffer[256];
  EXPECT_EQ(platform::GetTempPathA(sizeof buffer, buffer), 0u);
}

// ---- Processes ----

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Children of this process that have ended but were not waited for.
int ZombieChildren() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self && state == "Z") ++zombies;
  }
  return zombies;
}

TEST_F(HostTest, CreateProcessStartsTheProgramInTheGivenFolder) {
  TempFolder temp;
  fs::create_directory(temp.path() / "bin dir");
  fs::create_directory(temp.path() / "work");
  const fs::path script = temp.path() / "bin dir" / "Setup.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" > started.txt\n";
  fs::permissions(script, fs::perms::owner_all);

  std::string commandLine = "\"" + Windows(script) + "\" hello";
  const std::string folder = Windows(temp.path() / "work") + "\\";
  ASSERT_TRUE(platform::CreateProcessA(commandLine.data(), platform::kCreateDefaultErrorMode,
                                       folder.c_str(), platform::kSwShowNormal));
  const fs::path marker = temp.path() / "work" / "started.txt";
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(marker);
    std::string word;
    return std::getline(in, word) && word == "hello";
  })) << "the program did not write its marker";

  const auto calls = host::ProcessCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].commandLine, commandLine);
  EXPECT_EQ(calls[0].creationFlags, platform::kCreateDefaultErrorMode);
  EXPECT_EQ(calls[0].currentDirectory, folder);
  EXPECT_EQ(calls[0].showWindow, platform::kSwShowNormal);
  EXPECT_TRUE(calls[0].started);
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; })) << "the ended program was not reaped";
}

TEST_F(HostTest, CreateProcessFailsAndPretends) {
  TempFolder temp;
  struct Case {
    const char* name;
    host::ProcessStart mode;
    std::string program;
    std::string folder;
    bool started;
  };
  const fs::path script = temp.path() / "ok.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  const Case cases[] = {
      {"missing program", host::ProcessStart::Real, Windows(temp.path() / "none.exe"),
       Windows(temp.path()), false},
      {"missing folder", host::ProcessStart::Real, Windows(script), Windows(temp.path() / "gone"),
       false},
      {"pretend", host::ProcessStart::Pretend, Windows(temp.path() / "none.exe"),
       Windows(temp.path()), true},
      {"fail", host::ProcessStart::Fail, Windows(script), Windows(temp.path()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ResetDialogServices();
    host::SetProcessStart(c.mode);
    std::string commandLine = "\"" + c.program + "\"";
    EXPECT_EQ(platform::CreateProcessA(commandLine.data(), 0, c.folder.c_str(), 1), c.started);
    const auto calls = host::ProcessCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].started, c.started);
  }
}

}  // namespace

namespace {

// Pages handed back must read the same afterwards, whether they belong to
// the program's read-only data or, by mistake, to ordinary memory.
const std::array<std::uint8_t, 3 * 4096 + 123> kReadOnlyBytes = [] {
  std::array<std::uint8_t, 3 * 4096 + 123> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return a;
}();

TEST(HostMemory, ReleasedPagesReadTheSameAfterwards) {
  std::vector<std::uint8_t> heap(5 * 4096 + 17);
  for (std::size_t i = 0; i < heap.size(); ++i) heap[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::vector<std::uint8_t> heapCopy = heap;
  const std::vector<std::uint8_t> readOnlyCopy(kReadOnlyBytes.begin(), kReadOnlyBytes.end());
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{9000}}) {
    platform::ReleaseReadOnlyPages(kReadOnlyBytes.data(), cut);
    platform::ReleaseReadOnlyPages(heap.data() + 3, cut);
  }
  platform::ReleaseReadOnlyPages(kReadOnlyBytes.data(), kReadOnlyBytes.size());
  platform::ReleaseReadOnlyPages(heap.data(), heap.size());
  EXPECT_TRUE(std::equal(kReadOnlyBytes.begin(), kReadOnlyBytes.end(), readOnlyCopy.begin()));
  EXPECT_EQ(heap, heapCopy);
}

}  // namespace
