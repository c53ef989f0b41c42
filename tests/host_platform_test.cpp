// The host build of the platform operations: the progress window and its
// job, the terminal meter, message boxes, the string table, files and
// folders, the temporary folder and starting programs.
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
#include "platform/platform.h"
#include "platform/text_meter.h"
#include "resources/resource_ids.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using platform::WindowHandle;
using tavo_test::TempFolder;

// Turns a host path into the backslash form that the platform functions take and return.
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
  // Waits before resetting, because a job thread that is still running could otherwise write into
  // the records of the next test. A thread that does not finish within 30 seconds fails the test.
  void TearDown() override {
    EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));
    Quiet();
  }
  static void Quiet() {
    host::ResetDialogServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
  }
};

// ---- The progress window ----

// What a test job does and saw. Jobs are plain functions; each gets its
// record as the thread's parameter.
struct Job {
  WindowHandle window = nullptr;  // filled in by RunProgressWindow
  std::vector<std::uint32_t> percents;
  bool waitForEnd = false;  // waits until the window has ended first
  std::string boxText;      // shows this error before ending, when set
  // Keeps the default id as long as the job has not run, which is how a test can tell that it
  // never started.
  std::thread::id thread;
  // Copy of the handle taken as the job begins, to show that it was already filled in by then.
  WindowHandle windowSeen = nullptr;
};

// Looks the window up in the host's log. A window that is not listed counts as Open, so a caller
// waiting for another answer would wait forever on an unknown handle.
host::WindowEnd EndOf(WindowHandle window) {
  for (const auto& record : host::ProgressWindows())
    if (record.window == window) return record.end;
  return host::WindowEnd::Open;
}

// Thread function of the test jobs. It notes its thread and handle, waits if asked, sends the
// percentages, shows the box and only then ends the window, so the box still has an open owner.
// After waitForEnd the same calls are made on a window that is already gone.
std::uint32_t TAVO_CALLBACK RunJob(void* parameter) {
  Job& job = *static_cast<Job*>(parameter);
  job.thread = std::this_thread::get_id();
  job.windowSeen = job.window;
  if (job.waitForEnd) {
    while (EndOf(job.window) == host::WindowEnd::Open)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::uint32_t percent : job.percents) platform::ShowPercent(job.window, percent);
  if (!job.boxText.empty()) platform::ShowErrorBox(job.window, job.boxText.c_str(), "Tavo! Installer");
  platform::EndProgressWindow(job.window);
  return 0;
}

// The job serves as the thread's parameter and also receives the window handle. It must outlive
// the thread, which can run on after this call returns; tests therefore wait for the host threads
// before they read the results or let the job go out of scope.
bool RunWindow(Job& job, const char* folder = "C:\\Work\\") {
  return platform::RunProgressWindow(nullptr, folder, RunJob, &job, &job.window);
}

TEST_F(HostTest, ProgressWindowShowsItsTemplateAndEndsThroughItsJob) {
  struct Case {
    host::Language language;
    const char* caption;
    const char* line;
  };
  const Case cases[] = {
      {host::Language::English, "Preparing Tavo Installation",
       "Please wait while decompressing installation files to:\n"},
      {host::Language::German, "Bereite Tavo Installation vor",
       "Entpacke Tavo-Installationsdateien nach:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // Empties the window log, so that each language finds exactly one window below.
    host::ResetDialogServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
    host::SetLanguage(c.language);
    Job job;
    job.percents = {0, 42, 100};
    ASSERT_TRUE(RunWindow(job));
    // The window can be gone before its thread is, and the job's fields may be read only once the
    // thread has finished.
    EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));

    const auto windows = host::ProgressWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].caption, c.caption);
    // The folder is appended directly to the template's text, which already ends in a line break.
    EXPECT_EQ(windows[0].line, std::string(c.line) + "C:\\Work\\");
    EXPECT_EQ(windows[0].percents, job.percents);
    EXPECT_EQ(windows[0].end, host::WindowEnd::ByJob);
    // The handle was in place before the job started, on a thread of its own.
    EXPECT_NE(job.windowSeen, nullptr);
    EXPECT_EQ(job.windowSeen, windows[0].window);
    EXPECT_NE(job.thread, std::this_thread::get_id());
  }
}

TEST_F(HostTest, EnterEndsTheWindowAndTheJobsLateCallsAreHarmless) {
  // The hook presses Enter on behalf of the user, which ends the window without help from the job.
  host::SetProgressWindowHook([](WindowHandle window) { host::PressEnter(window); });
  Job job;
  // Without this wait the 50 percent could arrive while the window is still open and would then be
  // recorded.
  job.waitForEnd = true;
  job.percents = {50};
  ASSERT_TRUE(RunWindow(job));
  EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));
  const auto windows = host::ProgressWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].end, host::WindowEnd::ByUser);
  EXPECT_TRUE(windows[0].percents.empty());  // shown after the window ended
  // Unknown windows are ignored too.
  platform::ShowPercent(reinterpret_cast<WindowHandle>(0x1234), 5);
  platform::EndProgressWindow(nullptr);
  // The calls on an unknown and on a null handle must not add a window to the log.
  EXPECT_EQ(host::ProgressWindows().size(), 1u);
}

// The window call still returns true when the thread cannot be created; the failure shows only in
// how the window ended. Otherwise the window would stay open, as the job is what normally closes
// it.
TEST_F(HostTest, JobThatCannotStartEndsTheWindowAtOnce) {
  host::SetCreateThreadFails(true);
  Job job;
  ASSERT_TRUE(RunWindow(job));
  EXPECT_EQ(job.thread, std::thread::id());  // never ran
  const auto windows = host::ProgressWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].end, host::WindowEnd::NoThread);
}

TEST_F(HostTest, TerminalBarFollowsEachPercentageWhenSwitchedOn) {
  struct Case {
    host::TerminalMeter mode;
    std::string expected;
  };
  // 42 % of 40 cells: 16; the line ends with the window.
  const Case cases[] = {
      {host::TerminalMeter::On, "\r[" + std::string(40, '.') + "]   0%\r[" + std::string(16, '#') +
                                    std::string(24, '.') + "]  42%\r[" + std::string(40, '#') +
                                    "] 100%\n"},
      {host::TerminalMeter::Off, ""},
  };
  for (const Case& c : cases) {
    host::SetTerminalMeter(c.mode);
    Job job;
    job.percents = {0, 42, 100};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(RunWindow(job));
    // Read straight after the window call, before the threads are waited for, so the whole bar
    // including its line break must have been written by then.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));
  }
}

// The one text meter behind the host installer's line and tavopack's bars.
TEST(TextMeterTest, FillPercentageLabelAndRate) {
  // The text is an optional label with a space, the bar, the percentage padded to three places and
  // an optional rate. An empty label and a rate of 0 leave out their parts together with the
  // spaces.
  struct Case {
    std::uint32_t percent;
    int cells;
    const char* label;
    double bytesPerSecond;
    std::string expected;
  };
  // Filled cells are percent * cells / 100, rounded down: 7 of 10 cells gives 0.7 and so none, 42
  // of 30 gives 12.6 and so 12, 99 of 10 gives 9. The rate is in millions of bytes with one
  // decimal, so 2.5e6 reads 2.5 MB/s.
  const Case cases[] = {
      {0, 10, "", 0, "[..........]   0%"},
      {7, 10, "", 0, "[..........]   7%"},  // a cell fills at its whole tenth
      {42, 30, "packing", 0, "packing [############..................]  42%"},
      {99, 10, "", 2.5e6, "[#########.]  99%  2.5 MB/s"},
      {100, 4, "extracting", 1234.5e6, "extracting [####] 100%  1234.5 MB/s"},
      // Past the end it stays full rather than overrunning the line.
      {250, 4, "", 0, "[####] 100%"},
      {50, 0, "", 0, "[]  50%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::TextMeter(c.percent, c.cells, c.label, c.bytesPerSecond), c.expected)
        << c.percent << "% of " << c.cells;
}

// ---- Message boxes ----

TEST_F(HostTest, MessageBoxHookSeesTheBoxWhileItsOwnerWindowIsOpen) {
  // Filled by the hook on the job's thread and read here only after that thread has ended, so it
  // needs no lock.
  std::vector<host::WindowEnd> ownerState;
  host::SetMessageBoxHook([&ownerState](const host::MessageBoxCall& call) {
    ownerState.push_back(EndOf(call.owner));
    // Logged before the hook runs.
    EXPECT_EQ(host::MessageBoxCalls().size(), 1u);
  });
  // No percentages are set, so the box is the first thing the job does with its window.
  Job job;
  job.boxText = "broken\r\nstop";
  ASSERT_TRUE(RunWindow(job));
  EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(30)));

  // Exactly one box, and its owner was still open while the box was up.
  EXPECT_EQ(ownerState, std::vector<host::WindowEnd>{host::WindowEnd::Open});
  const auto calls = host::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, host::ProgressWindows().at(0).window);
  EXPECT_EQ(calls[0].text, "broken\r\nstop");
  EXPECT_EQ(calls[0].caption, "Tavo! Installer");
  // The box is recorded with the thread that asked for it, here the job's and not the one running
  // the test.
  EXPECT_EQ(calls[0].thread, job.thread);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

TEST_F(HostTest, MessageBoxWithoutHookWritesToStderr) {
  testing::internal::CaptureStderr();
  platform::ShowErrorBox(nullptr, "line one\r\nline two", "Tavo! Installer");
  // The caption goes in front of the text, each carriage return and line feed pair becomes a plain
  // line feed, and one more ends the output. The log entry is made without a hook too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tavo! Installer: line one\nline two\n");
  const auto calls = host::MessageBoxCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, nullptr);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// The start call succeeds by default. A result set by a test holds until the next reset, which
// brings the default back.
TEST_F(HostTest, StartSwitch) {
  EXPECT_EQ(platform::AfxWinInit(nullptr, nullptr, nullptr, 1), 1);
  host::SetAfxWinInitResult(0);
  EXPECT_EQ(platform::AfxWinInit(nullptr, nullptr, nullptr, 1), 0);
  host::ResetDialogServices();
  EXPECT_EQ(platform::AfxWinInit(nullptr, nullptr, nullptr, 1), 1);
}

// ---- String table ----

class EnvironmentGuard {
 public:
  // Saves the variables in kNames as they are now. One that is not set gets no entry, which keeps
  // it apart from one set to an empty text. The values are copied, because the pointers from
  // getenv may not survive a later setenv.
  EnvironmentGuard() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      if (value != nullptr) saved_[name] = value;
    }
  }
  // Puts the saved values back and removes variables that were not set before, also when a failed
  // assertion leaves the test early.
  ~EnvironmentGuard() {
    for (const char* name : kNames) {
      const auto it = saved_.find(name);
      if (it == saved_.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
  }
  // A null value removes the variable, while an empty text sets it to empty. The final 1 makes
  // setenv replace a value that is already there.
  static void Set(const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
  // Only these names are saved and restored. A test that sets another variable has to add it here,
  // or the change would leak into later tests.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "TMPDIR"};

 private:
  std::map<std::string, std::string> saved_;
};

// Loads a string into a buffer of the given size, which must be at least 1. The buffer is filled
// with '#' instead of zeros, so the terminator has to come from LoadStringA; the returned length
// must match the text in front of it.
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
      {TAVO_IDS_NO_MEMORY, "Not enough memory to unpack the installation files",
       "Nicht genug Arbeitsspeicher, um die Installationsdateien zu entpacken"},
      {TAVO_IDS_BOX_CAPTION, "Tavo! Installer", "Tavo! Installer"},
  };
  for (const Case& c : cases) {
    // Names the id in a failure message, as the comparisons below would otherwise show only the
    // texts.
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
  // The size includes the terminator: 6 leaves room for the five letters of "There", and 1 for the
  // terminator alone.
  EXPECT_EQ(Load(TAVO_IDS_NO_OUTCOME, 6), "There");
  EXPECT_EQ(Load(TAVO_IDS_NO_OUTCOME, 1), "");
  // Ids without a string give an empty text and length 0.
  EXPECT_EQ(Load(1), "");
  EXPECT_EQ(Load(8), "");
  char untouched = 'x';
  // With a size of 0 not even the terminator may be written, so the single character has to
  // survive.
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
  // The first variable that is not empty decides, in the order LC_ALL, LC_MESSAGES, LANG. With
  // LC_ALL at "C" the two German values behind it do not matter, while two empty ones let "de_CH"
  // through. The bare language "de" is enough, and the country makes no difference.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, host::Language::English},
      {nullptr, nullptr, "de_DE.UTF-8", host::Language::German},
      {nullptr, nullptr, "en_US.UTF-8", host::Language::English},
      {nullptr, "de_AT", "en_US", host::Language::German},
      {"C", "de_DE", "de_DE", host::Language::English},
      {"", "", "de_CH", host::Language::German},
      {"de", nullptr, "en_GB", host::Language::German},
  };
  // Must be created before the first change below, so that it saves the real environment.
  EnvironmentGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
                 << (c.lang ? c.lang : "-"));
    EnvironmentGuard::Set("LC_ALL", c.lcAll);
    EnvironmentGuard::Set("LC_MESSAGES", c.lcMessages);
    EnvironmentGuard::Set("LANG", c.lang);
    EXPECT_EQ(host::UserLanguage(), c.expected);
    // Sets the opposite of what the environment says, so the next check proves that an explicit
    // language wins.
    host::SetLanguage(c.expected == host::Language::German ? host::Language::English
                                                           : host::Language::German);
    EXPECT_NE(host::UserLanguage(), c.expected);
    // Clears the explicit language; otherwise it would hide the environment of the next case.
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
  // Orders by path alone, which is enough because paths within one folder are unique. Equality
  // compares all the fields.
  bool operator<(const Listed& o) const { return path < o.path; }
  bool operator==(const Listed& o) const = default;
};

// Lists what the finder reports for a pattern, sorted by path, since folders are read in no fixed
// order. A pattern that is refused gives an empty list.
std::vector<Listed> List(const std::string& pattern) {
  std::vector<Listed> listed;
  platform::FileFinder finder;
  bool more = finder.FindFile(pattern.c_str());
  while (more) {
    // Moves to the next entry and tells whether another one follows it. The entry has to be
    // recorded even when the answer is false, or the last one would be lost.
    more = finder.FindNextFile();
    char path[512];
    EXPECT_TRUE(finder.GetFilePath(path, sizeof path));
    // The masks are the Windows attribute bits: 0x10 for a folder, 0x01 for read-only and 0x80 for
    // a file with no other attribute.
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
  // Taking away the owner's write permission is what makes the host report the file as read-only.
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
  // The whole value is compared here, so no bit beyond the expected one may be set.
  EXPECT_EQ(platform::GetFileAttributesA((folder + "\\locked.txt").c_str()), 0x01u);
  EXPECT_EQ(platform::GetFileAttributesA((folder + "\\sub").c_str()), 0x10u);

  // Only "<folder>\*.*" is understood; anything else lists nothing.
  for (const std::string& pattern : {folder + "\\*.txt", folder + "\\*", folder + "\\missing\\*.*",
                                     std::string("\\*.*"), std::string("*.*"), folder}) {
    SCOPED_TRACE(pattern);
    platform::FileFinder finder;
    EXPECT_FALSE(finder.FindFile(pattern.c_str()));
    // After a refused pattern the finder must stay empty: there is no next entry and no path to
    // hand out.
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
  // FindFile only prepares the search; the first entry becomes current with FindNextFile.
  EXPECT_FALSE(finder.GetFilePath(path, sizeof path)) << "no current entry before FindNextFile";
  finder.FindNextFile();
  ASSERT_TRUE(finder.GetFilePath(path, sizeof path));
  const std::string full = path;  // folder\. or folder\..
  // The buffer has to hold the terminator too: a path of 20 characters needs 21 bytes, and a
  // buffer of exactly 20 is refused.
  EXPECT_TRUE(finder.GetFilePath(path, static_cast<std::uint32_t>(full.size() + 1)));
  EXPECT_FALSE(finder.GetFilePath(path, static_cast<std::uint32_t>(full.size())));
}

// On the host a file's own write permission does not stop it from being deleted, as that depends
// on the folder around it. The platform call must refuse a read-only file nonetheless, and each of
// the two calls must refuse the other's kind of target.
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
    // Each case gets a fresh folder, because plain.txt is deleted in one case and needed again in
    // a later one.
    TempFolder temp;
    fs::create_directory(temp.path() / "empty");
    fs::create_directory(temp.path() / "full");
    std::ofstream(temp.path() / "full" / "inside.txt") << "x";
    std::ofstream(temp.path() / "plain.txt") << "x";
    std::ofstream(temp.path() / "locked.txt") << "x";
    fs::permissions(temp.path() / "locked.txt", fs::perms::owner_read);

    const fs::path target = temp.path() / c.target;
    // Taken before the call, since two of the targets never exist.
    const bool existed = fs::exists(target);
    const std::string path = Windows(target);
    const bool result = c.removeFolder ? platform::RemoveDirectoryA(path.c_str())
                                       : platform::DeleteFileA(path.c_str());
    EXPECT_EQ(result, c.succeeds);
    // A target is still there only if it existed and the call was refused. For a missing one both
    // sides are false.
    EXPECT_EQ(fs::exists(target), existed && !c.succeeds);
    // A refused folder removal must not have emptied the folder on the way.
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
  // A folder set through the host comes before TMPDIR, and an unset or empty TMPDIR falls back to
  // /tmp. The result ends in exactly one backslash whether or not the input had a separator at its
  // end.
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
    // An empty optional removes the folder set by an earlier case, so that TMPDIR counts again.
    host::SetTempFolder(c.setFolder);
    char buffer[256];
    const std::uint32_t length = platform::GetTempPathA(sizeof buffer, buffer);
    EXPECT_EQ(length, c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);

    // A buffer one byte short reports the size it needs.
    const auto size = static_cast<std::uint32_t>(c.expected.size());
    // The result means two things: the length without the terminator on success, or the size
    // needed with it when the buffer is too small. For "\tmp\" with 5 characters, a buffer of 5
    // gives 6 and a buffer of 6 gives 5.
    EXPECT_EQ(platform::GetTempPathA(size, buffer), size + 1);
    EXPECT_EQ(platform::GetTempPathA(size + 1, buffer), size);
  }
  // The failure takes effect although the last case left a folder set; 0 is the result that stands
  // for it.
  host::SetTempPathFails(true);
  char buffer[256];
  EXPECT_EQ(platform::GetTempPathA(sizeof buffer, buffer), 0u);
}

// ---- Processes ----

bool WaitFor(const std::function<bool()>& done) {
  // The steady clock keeps the 30 seconds right even if the system time is changed during the
  // wait.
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
    // Entries of /proc that are no processes have no such file, and a process can end while the
    // folder is being read; both are skipped.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one marks its end.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the parenthesis and the space after it. From "123 (my prog) Z 45" this leaves "Z 45",
    // the state and the parent's process id.
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self && state == "Z") ++zombies;
  }
  return zombies;
}

TEST_F(HostTest, StartProgramStartsItInTheGivenFolder) {
  TempFolder temp;
  fs::create_directory(temp.path() / "bin dir");
  fs::create_directory(temp.path() / "work");
  const fs::path script = temp.path() / "bin dir" / "Setup.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" > started.txt\n";
  fs::permissions(script, fs::perms::owner_all);

  // The quotes keep the path with its space together as the program; the word after them arrives
  // in the script as $1.
  std::string commandLine = "\"" + Windows(script) + "\" hello";
  const std::string folder = Windows(temp.path() / "work") + "\\";
  ASSERT_EQ(platform::StartProgram(commandLine.c_str(), folder.c_str(), {}, nullptr),
            platform::StartOutcome::Started);
  const fs::path marker = temp.path() / "work" / "started.txt";
  // The script runs on its own after the start, and its file can exist before the word is in it,
  // so the contents are waited for. The script writes to a relative name, so finding the file here
  // shows that it ran in the given folder.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(marker);
    std::string word;
    return std::getline(in, word) && word == "hello";
  })) << "the program did not write its marker";

  const auto calls = host::ProcessCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The log keeps the command line and the folder as they were passed, in backslash form.
  EXPECT_EQ(calls[0].commandLine, commandLine);
  EXPECT_EQ(calls[0].folder, folder);
  EXPECT_TRUE(calls[0].started);
  // An ended child stays behind as a zombie until its parent collects it, and the platform has to
  // do that without help from the caller.
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; })) << "the ended program was not reaped";
}

TEST_F(HostTest, StartProgramFailsAndPretends) {
  TempFolder temp;
  struct Case {
    const char* name;
    host::ProcessStart mode;
    std::string program;
    std::string folder;
    platform::StartOutcome outcome;
  };
  const fs::path script = temp.path() / "ok.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  // A missing program is told apart from other failures. Pretend reports success although the
  // program does not exist, and Fail reports failure although the script and the folder are both
  // in order.
  const Case cases[] = {
      {"missing program", host::ProcessStart::Real, Windows(temp.path() / "none.exe"),
       Windows(temp.path()), platform::StartOutcome::NotFound},
      {"missing folder", host::ProcessStart::Real, Windows(script), Windows(temp.path() / "gone"),
       platform::StartOutcome::Failed},
      {"pretend", host::ProcessStart::Pretend, Windows(temp.path() / "none.exe"),
       Windows(temp.path()), platform::StartOutcome::Started},
      {"fail", host::ProcessStart::Fail, Windows(script), Windows(temp.path()), platform::StartOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the call log, so each case finds one call. The mode is set after the reset, not
    // before it.
    host::ResetDialogServices();
    host::SetProcessStart(c.mode);
    std::string commandLine = "\"" + c.program + "\"";
    EXPECT_EQ(platform::StartProgram(commandLine.c_str(), c.folder.c_str(), {}, nullptr), c.outcome);
    const auto calls = host::ProcessCalls();
    // Starts that failed are logged as well, with the flag telling them apart.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].started, c.outcome == platform::StartOutcome::Started);
  }
}

}  // namespace

namespace {

// Pages handed back must read the same afterwards, whether they belong to
// the program's read-only data or, by mistake, to ordinary memory.
const std::array<std::uint8_t, 3 * 4096 + 123> kReadOnlyBytes = [] {
  std::array<std::uint8_t, 3 * 4096 + 123> a{};
  // The cast keeps the low byte: index 36 gives 253, and index 37 gives 260, stored as 4. The
  // array spans three pages of 4096 bytes and 123 more, so its size is no whole number of pages.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return a;
}();

TEST(HostMemory, ReleasedPagesReadTheSameAfterwards) {
  std::vector<std::uint8_t> heap(5 * 4096 + 17);
  for (std::size_t i = 0; i < heap.size(); ++i) heap[i] = static_cast<std::uint8_t>(i * 13 + 5);
  // Both copies are taken before the first release, as they are the reference for the comparison
  // at the end.
  const std::vector<std::uint8_t> heapCopy = heap;
  const std::vector<std::uint8_t> readOnlyCopy(kReadOnlyBytes.begin(), kReadOnlyBytes.end());
  // The lengths are nothing, a single byte, one page of 4096 bytes, and 9000, which lies between
  // two and three pages.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{9000}}) {
    platform::ReleaseReadOnlyPages(kReadOnlyBytes.data(), cut);
    // The offset of 3 makes the range start away from a page boundary. Its neighbours on the same
    // pages are live heap data, and a release that zeroed or dropped them would show in the final
    // comparison.
    platform::ReleaseReadOnlyPages(heap.data() + 3, cut);
  }
  platform::ReleaseReadOnlyPages(kReadOnlyBytes.data(), kReadOnlyBytes.size());
  // The heap stands for memory passed in by mistake. Unlike pages of the program file its contents
  // cannot be read in again, so the call has to leave them intact.
  platform::ReleaseReadOnlyPages(heap.data(), heap.size());
  EXPECT_TRUE(std::equal(kReadOnlyBytes.begin(), kReadOnlyBytes.end(), readOnlyCopy.begin()));
  EXPECT_EQ(heap, heapCopy);
}

}  // namespace
