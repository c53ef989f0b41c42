// The whole stub on the host: start-up, work folder, dialog, worker, update
// rules and hand-over, run over payloads built by the packer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "packer/compress.h"
#include "packer/image_builder.h"
#include "payload/extraction_worker.h"
#include "payload/update_rules.h"
#include "platform/host/host_dialogs.h"
#include "platform/host/host_probe.h"
#include "platform/progress_window_rules.h"
#include "progress/progress_dialog.h"
#include "startup/stub_main.h"
#include "payload_builder.h"
#include "stub_run_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using Bytes = std::vector<std::uint8_t>;
using tavo::packer::ImageFile;

// Runs the stub's main function in process over payload records and judges each run by what the
// host layer noted: the last extraction result, message boxes, process starts, progress windows
// and the files in the work folder. That record outlives a single run, so a test that loops over
// cases resets the host services before each pass and then makes its settings again. The fixture
// waits for the worker threads before a run returns, so the checks read a settled state. The two
// meter and command tests at the end call the window rules directly, without a run.
constexpr const char* kDataError =
    "Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged during "
    "downloading.\r\nAborting installation";

using tavo_test::PayloadRecord;
using tavo_test::Text;

class StubFlowTest : public tavo_test::StubRunTest {
 protected:
  // Joining an empty name leaves a separator at the end, so the text ends in a backslash and a
  // file name can be appended directly.
  std::string WorkFolderText() const { return Windows(work_ / ""); }

  // Takes host paths with forward slashes: the entry "data\\big.bin" is read back as
  // "data/big.bin".
  Bytes ReadWorkFile(const std::string& name) const {
    return tavo_test::ReadFileBytes(work_ / name);
  }
};

TEST_F(StubFlowTest, ExtractsEveryFileAndStartsSetupFromTheWorkFolder) {
  // Leftovers of an earlier run, one nested and one at the top, show that the stub clears the work
  // folder's files and subfolders, not just the names it is about to write.
  fs::create_directories(work_ / "old" / "deeper");
  tavo_test::WriteFileBytes(work_ / "old" / "deeper" / "stale.txt", Text("stale"));
  tavo_test::WriteFileBytes(work_ / "stale.bin", Text("stale"));

  const Bytes big = tavo_test::PatternBytes(300000, 3);
  EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")},
                                  {"data\\big.bin", big},
                                  {"readme.txt", Text("hello")}})));

  // The exit code is 0 after a damaged payload too, so the outcome has to be read here: 1 for a
  // finished extraction, -1 for a failed one, 0 when no worker stored any.
  EXPECT_EQ(1, tavo::LastExtractionResult());
  EXPECT_EQ(Text("program"), ReadWorkFile("Setup.exe"));
  EXPECT_EQ(big, ReadWorkFile("data/big.bin"));
  EXPECT_FALSE(fs::exists(work_ / "old"));
  EXPECT_FALSE(fs::exists(work_ / "stale.bin"));
  EXPECT_TRUE(host::MessageBoxCalls().empty());

  const auto processes = host::ProcessCalls();
  // ASSERT, not EXPECT: the lines below index the first element, which an empty list does not
  // have.
  ASSERT_EQ(1u, processes.size());
  EXPECT_EQ("\"" + WorkFolderText() + "Setup.exe\"", processes[0].commandLine);
  EXPECT_EQ(WorkFolderText(), processes[0].folder);

  const auto windows = host::ProgressWindows();
  ASSERT_EQ(1u, windows.size());
  EXPECT_EQ(host::WindowEnd::ByJob, windows[0].end);
  EXPECT_EQ("Please wait while decompressing installation files to:\n" + WorkFolderText(),
            windows[0].line);
  // Must stop the test when it fails, since back() on an empty vector is undefined.
  ASSERT_FALSE(windows[0].percents.empty());
  EXPECT_EQ(100u, windows[0].percents.back());
}

TEST_F(StubFlowTest, DamagedPayloadReportsTheDataErrorAndStartsNothing) {
  Bytes record = PayloadRecord({{"a.txt", Text("first")}, {"Setup.exe", Text("program")}});
  // In a record of 16 bytes or more the middle lies past the two 32-bit sizes, so the flipped bit
  // damages packed data while the sizes still fit the section.
  record[record.size() / 2] ^= 0x40;
  EXPECT_EQ(0, Run(record));
  EXPECT_EQ(-1, tavo::LastExtractionResult());
  const auto boxes = host::MessageBoxCalls();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(kDataError, boxes[0].text);
  EXPECT_EQ("Tavo! Installer", boxes[0].caption);
  // The data error is shown over a window, unlike the message for a missing outcome, which has no
  // owner.
  EXPECT_NE(nullptr, boxes[0].owner);
  EXPECT_TRUE(host::ProcessCalls().empty());
}

TEST_F(StubFlowTest, UnusableRecordSizesAreDataErrors) {
  // 0x80000000 is exactly 2 GiB, the first size that a signed 32-bit number cannot hold.
  for (std::uint32_t unpacked : {0u, 51u, 0x80000000u}) {
    SCOPED_TRACE(unpacked);
    // Without this reset the boxes of the previous pass would still be counted and the check for
    // exactly one would fail from the second value on.
    host::ResetDialogServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
    host::SetProcessStart(host::ProcessStart::Pretend);
    host::SetTempFolder(temp_.path().string());
    Bytes record = PayloadRecord({{"Setup.exe", Text("program")}});
    // Offset 4 holds the unpacked size. The packed size at offset 0 stays right, so the unpacked
    // size is the only thing wrong with the record.
    tavo::WriteLe32(record.data() + 4, unpacked);
    Run(record);
    EXPECT_EQ(-1, tavo::LastExtractionResult());
    ASSERT_EQ(1u, host::MessageBoxCalls().size());
    EXPECT_EQ(kDataError, host::MessageBoxCalls()[0].text);
    EXPECT_TRUE(host::ProcessCalls().empty());
  }
}

// The record must fill exactly the bytes its section holds: a stored size
// that reaches past them, or no section at all, is damage, never a read
// beyond the section.
TEST_F(StubFlowTest, RecordsThatDoNotFitTheirSectionAreDataErrors) {
  Bytes record = PayloadRecord({{"a.txt", Text("first")}, {"Setup.exe", Text("program")}});
  record.push_back(0);  // one byte of room after the record, for the "one over" case
  // The record's true length, without the spare byte; the first two cases hand over one byte less
  // and one byte more than this.
  const std::size_t exact = record.size() - 1;
  struct Case {
    const char* label;
    const std::uint8_t* data;
    std::size_t size;
  };
  // The cases keep pointers into the record, so they are built after push_back, which may move its
  // storage, and the record must not grow while they are in use. The last case's 7 bytes cannot
  // hold the two sizes, which take 8.
  const Case cases[] = {
      {"section one byte short", record.data(), exact - 1},
      {"section one byte longer", record.data(), exact + 1},
      {"no payload section", nullptr, 0},
      {"a section shorter than the sizes", record.data(), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host::ResetDialogServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
    host::SetProcessStart(host::ProcessStart::Pretend);
    host::SetTempFolder(temp_.path().string());
    // Run would pass the vector's whole size; RunOver lets the case state its own size, or null.
    RunOver(c.data, c.size);
    EXPECT_EQ(-1, tavo::LastExtractionResult());
    ASSERT_EQ(1u, host::MessageBoxCalls().size());
    EXPECT_EQ(kDataError, host::MessageBoxCalls()[0].text);
    EXPECT_TRUE(host::ProcessCalls().empty());
    // The first entry is intact in these records, so its absence shows that the size is checked
    // before any file is written.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "Tavo.50" / "a.txt"));
  }
}

TEST_F(StubFlowTest, WriteFailureNamesTheFileInOneMessage) {
  // "a" is written as a file, so the folder "a" of the next entry cannot be made.
  Run(PayloadRecord({{"a", Text("file")}, {"a\\b.txt", Text("x")}, {"Setup.exe", Text("p")}}));
  // Setup.exe comes after the entry that fails, so the failure has to end the extraction and also
  // keep the program from being started.
  EXPECT_EQ(-1, tavo::LastExtractionResult());
  const auto boxes = host::MessageBoxCalls();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Error copying the file: \"" + WorkFolderText() +
                "a\\b.txt\"\r\nMaybe the harddisc is full or you haven't got write permission.",
            boxes[0].text);
  EXPECT_TRUE(host::ProcessCalls().empty());
}

TEST_F(StubFlowTest, WorkerThatCannotStartEndsTheDialogAndNothingStarts) {
  // With no thread there is no worker to store an outcome, which is why the result below is 0
  // rather than -1.
  host::SetCreateThreadFails(true);
  EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")}})));
  EXPECT_EQ(0, tavo::LastExtractionResult());
  const auto boxes = host::MessageBoxCalls();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("There was an error decompressing the files", boxes[0].text);
  EXPECT_EQ(nullptr, boxes[0].owner);
  EXPECT_TRUE(host::ProcessCalls().empty());
}

TEST_F(StubFlowTest, OutcomeStoredWhileTheNoOutcomeMessageIsOpenStillStartsSetup) {
  // The window is closed before the worker finishes; the worker's outcome
  // arrives while string 5 is on screen.
  host::SetProgressWindowHook([](platform::WindowHandle window) { host::PressEnter(window); });
  // A box without an owner is the one shown once the dialog has gone. Holding it open until the
  // worker ends, for up to 60 seconds, makes the outcome arrive before the stub goes on; the large
  // second file keeps the worker busy meanwhile.
  host::SetMessageBoxHook([](const host::MessageBoxCall& call) {
    if (call.owner == nullptr) host::WaitForHostThreads(std::chrono::seconds(60));
  });
  Run(PayloadRecord({{"Setup.exe", Text("program")}, {"big.bin", tavo_test::PatternBytes(2000000)}}));
  EXPECT_EQ(1, tavo::LastExtractionResult());
  EXPECT_EQ(1u, host::ProcessCalls().size());
}

// A set-up program that asks for an administrator's rights is refused to
// the plain start; the shell's start then has the system ask the user, with
// the program's path alone and the same folder. Nothing the user sees
// follows a start that does not happen, declined or failed.
TEST_F(StubFlowTest, SetupThatNeedsElevationStartsWithTheUsersConsent) {
  using Way = host::StartWay;
  struct Start {
    Way way;
    bool started;
  };
  // One setting of the host and the start attempts expected from it, in order; a refused attempt
  // counts as a call too.
  struct Case {
    const char* name;
    host::ProcessStart mode;
    bool elevationRequired;
    host::Consent consent;
    std::vector<Start> starts;
  };
  // A second attempt follows only a refusal for lack of rights. With consent given, the plain
  // start is refused and the one with consent succeeds, so two calls are noted; in "other failure"
  // elevation is not the reason, so the plain attempt stays alone.
  const Case cases[] = {
      {"plain start", host::ProcessStart::Pretend, false, host::Consent::Given, {{Way::Plain, true}}},
      {"consent given", host::ProcessStart::Pretend, true, host::Consent::Given,
       {{Way::Plain, false}, {Way::WithConsent, true}}},
      {"consent declined", host::ProcessStart::Pretend, true, host::Consent::Declined,
       {{Way::Plain, false}, {Way::WithConsent, false}}},
      {"consent given, start fails", host::ProcessStart::Fail, true, host::Consent::Given,
       {{Way::Plain, false}, {Way::WithConsent, false}}},
      {"other failure", host::ProcessStart::Fail, false, host::Consent::Given, {{Way::Plain, false}}},
  };
  const std::string program = WorkFolderText() + "Setup.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ResetDialogServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
    host::SetTempFolder(temp_.path().string());
    host::SetProcessStart(c.mode);
    host::SetElevationRequired(c.elevationRequired);
    host::SetConsent(c.consent);
    EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")}})));
    // The result speaks of the extraction alone and stays 1 even where the program does not start.
    EXPECT_EQ(1, tavo::LastExtractionResult());
    EXPECT_TRUE(host::MessageBoxCalls().empty());
    const auto calls = host::ProcessCalls();
    // Equal counts are required before the loop, which uses one index for both lists.
    ASSERT_EQ(c.starts.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.starts[i].way, calls[i].way);
      EXPECT_EQ(c.starts[i].started, calls[i].started);
      // The plain start takes a command line, where the quotes keep a path with spaces together;
      // the start with consent takes the bare path.
      EXPECT_EQ(c.starts[i].way == Way::Plain ? "\"" + program + "\"" : program,
                calls[i].commandLine);
      EXPECT_EQ(WorkFolderText(), calls[i].folder);
    }
  }
}

// The order field holds entry names as packed, with backslashes; the written field holds the host
// paths expected afterwards, with slashes.
struct UpdateCase {
  const char* name;
  std::vector<std::string> order;
  bool installed;
  std::vector<std::string> written;
};

TEST_F(StubFlowTest, UpdateRulesStopAfterSetupWhenNoEligibleProductIsInstalled) {
  const std::string config = "VERSION_LO 05000000 VERSION_HI 05FFFFFF PRODUCT_NAME \"Tavo\"\n";
  // The rule needs a top-level configuration ahead of the setup program. In "no product" the
  // extraction ends after setup.exe and B is never written; with the configuration after
  // setup.exe, or inside Sub, B is written although no product is installed. Names match whatever
  // their case, so the last row stops as well.
  const std::vector<UpdateCase> cases = {
      {"no product", {"Setup.cfg", "A", "setup.exe", "B"}, false, {"Setup.cfg", "A", "setup.exe"}},
      {"eligible product", {"Setup.cfg", "A", "setup.exe", "B"}, true, {"Setup.cfg", "A", "setup.exe", "B"}},
      {"config after setup", {"setup.exe", "Setup.cfg", "B"}, false, {"setup.exe", "Setup.cfg", "B"}},
      {"config in a folder", {"Sub\\Setup.cfg", "setup.exe", "B"}, false, {"Sub/Setup.cfg", "setup.exe", "B"}},
      {"no config", {"setup.exe", "B"}, false, {"setup.exe", "B"}},
      {"upper case names", {"SETUP.CFG", "SETUP.EXE", "B"}, false, {"SETUP.CFG", "SETUP.EXE"}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    tavo_test::TempFolder temp;
    host::ResetDialogServices();
    // The registry entry and version information made for "eligible product" would otherwise still
    // be found by "upper case names", which expects no product.
    host::ResetProbeServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
    host::SetProcessStart(host::ProcessStart::Pretend);
    host::SetTempFolder(temp.path().string());
    if (c.installed) {
      const fs::path program = temp.path() / "Program";
      fs::create_directories(program);
      // The same backslashed text serves as registry value and as key for the version information,
      // so the two must not differ in spelling. No tavo.exe is written; only its folder exists.
      std::string programPath = (program / "tavo.exe").string();
      for (char& ch : programPath)
        if (ch == '/') ch = '\\';
      host::SetRegistryString(
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavo.exe", "", programPath);
      host::AttachVersionInfo(programPath, 0x00050001, 0x00020003, std::string("Tavo"));
    }
    std::vector<ImageFile> files;
    for (const std::string& name : c.order)
      files.push_back({name, tavo::SameEntryName(name.c_str(), "Setup.cfg") ? Text(config) : Text(name)});
    Run(PayloadRecord(files));
    EXPECT_EQ(1, tavo::LastExtractionResult());
    // The setup program is started in every case, also where the extraction stopped early.
    EXPECT_EQ(1u, host::ProcessCalls().size());
    EXPECT_TRUE(host::MessageBoxCalls().empty());
    const auto written = tavo_test::ListFiles(temp.path() / "Tavo.50");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : written) names.push_back(name);
    std::vector<std::string> expected = c.written;
    // The listed names are not sorted here, so the comparison relies on ListFiles returning them
    // in this same byte order, capitals before small letters.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
  }
}

TEST(ProgressWindowRulesTest, OnlyCommandOneEndsTheWindow) {
  // 1 is Enter; 2 is Escape or the close button; a notification in the
  // high word or another control's id is no command to end.
  for (const auto& [command, ends] : {std::pair<std::uintptr_t, bool>{1, true},
                                      {2, false},
                                      {1 | (1u << 16), false},
                                      {1002, false}}) {
    // 1 | (1u << 16) is 65537: its low word is 1, so a rule that looked at the low word alone
    // would wrongly end the window.
    EXPECT_EQ(ends, platform::CommandEndsProgressWindow(command)) << command;
  }
}

// The fill, then the centred percentage split at the fill's edge: the part
// over the fill in the highlight-text colour, the rest in the window-text
// colour, so that neither half vanishes into its background.
TEST(ProgressWindowRulesTest, MeterFillAndTextSplitAtItsEdge) {
  // The odd width brings the rounding into play: half of 301 is 150.5, and the text is expected at
  // 150.
  const platform::Rect meter{0, 0, 301, 20};
  for (std::uint32_t percent : {0u, 7u, 42u, 50u, 100u}) {
    SCOPED_TRACE(percent);
    const platform::MeterLayout layout = platform::LayOutMeter(meter, percent);
    // Multiplied before dividing, and rounded down: 7 percent gives 2107 / 100 = 21, 42 percent
    // gives 126, and 100 percent reaches the full 301.
    const std::int32_t edge = static_cast<std::int32_t>(301 * percent / 100);
    // The string is built from the stated length, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::to_string(percent) + "%", std::string(layout.text, layout.textLength));
    EXPECT_EQ(150, layout.textX);
    EXPECT_EQ(0, layout.textY);
    // Both parts share the edge, leaving neither gap nor overlap. At 0 percent the filled part is
    // empty, from 0 to 0; at 100 percent the rest is, from 301 to 301.
    const platform::Rect halves[] = {layout.filled, layout.rest};
    const std::int32_t lefts[] = {0, edge};
    const std::int32_t rights[] = {edge, 301};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(lefts[i], halves[i].left);
      EXPECT_EQ(rights[i], halves[i].right);
      EXPECT_EQ(0, halves[i].top);
      EXPECT_EQ(20, halves[i].bottom);
    }
  }
}

}  // namespace
