// Unattended installs: the choices tavopack records in an installer, read by
// the stub, and whole stub runs with them on the host: arguments passed on,
// waiting for Setup.exe and ending with its exit code, silent runs that show
// nothing and report failures in the exit code alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "packer/image_builder.h"
#include "packer/install_choices_record.h"
#include "platform/host/host_dialogs.h"
#include "resources/resource_ids.h"
#include "startup/install_choices.h"
#include "payload_builder.h"
#include "stub_run_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using Bytes = std::vector<std::uint8_t>;
using tavo_test::PayloadRecord;
using tavo_test::Text;

// A choices record as tavopack writes it.
Bytes Choices(std::uint8_t flags, std::initializer_list<const char*> switches) {
  // The layout is a format byte, a flag byte, then each switch with a zero behind it, and one more
  // zero that ends the list. Choices(0, {"/S"}) gives six bytes: format, 0, '/', 'S', 0, 0.
  // Without switches only three bytes remain.
  Bytes record = {tavo::kChoicesFormat, flags};
  for (const char* name : switches) {
    record.insert(record.end(), name, name + std::strlen(name));
    record.push_back(0);
  }
  record.push_back(0);
  return record;
}

TEST(InstallChoices, ReadFromTheRecordAndTheArguments) {
  const Bytes silentS = Choices(0, {"/S", "--quiet"});
  Bytes cut = Choices(0, {"/S"});
  // Of the six bytes only the format, the flags and '/' are left, so the list breaks off inside
  // its first switch.
  cut.resize(3);  // the switch without its terminating zero
  // Both a flag and a switch are set, so reading anything at all out of an unknown format would
  // show in the results.
  Bytes otherFormat = Choices(tavo::kChoiceWait, {"/S"});
  otherFormat[0] = 2;
  // forward and wait come from the flags alone, silent from comparing whole arguments with the
  // recorded switches. So /S with no switch recorded does not make a run silent, --QUIET matches
  // --quiet, "/S" matches once its quotes are gone, and /S=1 or x/S match nothing.
  const struct {
    const char* label;
    Bytes record;
    const char* arguments;
    bool forward, wait, silent;
  } cases[] = {
      {"no record", {}, "/S", false, false, false},
      {"a format this stub does not know", otherFormat, "/S", false, false, false},
      {"flags", Choices(tavo::kChoiceForwardArguments | tavo::kChoiceWait, {}), "/S", true, true, false},
      {"switch alone", silentS, "/S", false, false, true},
      {"either case", silentS, "/s", false, false, true},
      {"among others", silentS, "  /norestart\t/S  /log x", false, false, true},
      {"second switch", silentS, "--QUIET", false, false, true},
      {"quoted whole", silentS, "\"/S\"", false, false, true},
      {"part of an argument", silentS, "/Silent /S=1 x/S", false, false, false},
      {"inside a quoted argument", silentS, "\"a /S b\"", false, false, false},
      {"no arguments", silentS, "", false, false, false},
      {"switch cut short", cut, "/S", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const tavo::InstallChoices choices =
        tavo::ReadInstallChoices(c.record.empty() ? nullptr : c.record.data(), c.record.size(), c.arguments);
    EXPECT_EQ(choices.forwardArguments, c.forward);
    EXPECT_EQ(choices.wait, c.wait);
    EXPECT_EQ(choices.silent, c.silent);
  }
}

// What tavopack records is what the stub reads.
TEST(InstallChoices, TheRecordTavopackWritesIsTheOneTheStubReads) {
  using tavo::packer::UnattendedChoices;
  const UnattendedChoices cases[] = {
      {true, false, {}},
      {false, true, {"/S"}},
      {true, true, {"/S", "/quiet", "--silent", "-q"}},
  };
  for (const UnattendedChoices& c : cases) {
    // One record goes through two readers: the packer's gives back the list of switches, while the
    // stub's only says whether the arguments name one. Hence each switch is tried in turn on a
    // command line of its own, between two other arguments.
    const Bytes record = tavo::packer::ChoicesRecord(c);
    const auto shown = tavo::packer::ReadChoicesRecord(record);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->forwardArguments, c.forwardArguments);
    EXPECT_EQ(shown->wait, c.wait);
    EXPECT_EQ(shown->silentSwitches, c.silentSwitches);
    for (const std::string& name : c.silentSwitches) {
      const std::string arguments = "x " + name + " y";
      const tavo::InstallChoices read = tavo::ReadInstallChoices(record.data(), record.size(), arguments.c_str());
      EXPECT_TRUE(read.silent) << name;
      EXPECT_EQ(read.forwardArguments, c.forwardArguments);
      EXPECT_EQ(read.wait, c.wait);
    }
  }
  // Switches that could never match a whole argument are refused.
  for (const char* name : {"", "/a b", "/\"q\"", "/\xC3\xA9", "/tab\t"})
    EXPECT_THROW(tavo::packer::ChoicesRecord({false, false, {name}}), tavo::packer::PackError) << name;
}

class UnattendedRunTest : public tavo_test::StubRunTest {
 protected:
  // Runs the stub with the choices recorded and the command line given.
  int RunWith(const Bytes& choices, const std::string& arguments, const Bytes& record) {
    // Choices and arguments are host state that the stub reads as its own, so both are in place
    // before Run. An empty record stands for an installer without choices.
    host::SetOwnData(TAVO_IDR_CHOICES, choices);
    host::SetOwnArguments(arguments);
    arguments_ = arguments;
    return Run(record);
  }
  std::string SetupCommand() const { return "\"" + Windows(work_ / "Setup.exe") + "\""; }

  static Bytes Product() { return PayloadRecord({{"Setup.exe", Text("program")}, {"a.txt", Text("a")}}); }
  static Bytes Damaged() {
    Bytes record = Product();
    // XOR with a value other than 0 is sure to change the byte, and the length stays the same, so
    // the damage lies in the content alone.
    record[record.size() / 2] ^= 0x55;
    return record;
  }
};

TEST_F(UnattendedRunTest, WithoutChoicesArgumentsAreIgnoredAndTheCodeIsZero) {
  host::SetPretendExitCode(3010);
  EXPECT_EQ(0, RunWith({}, "/S \"C:\\a b\"", Product()));
  const auto calls = host::ProcessCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].commandLine, SetupCommand());
  EXPECT_FALSE(calls[0].waited);
  // Without waiting, the unpacked files must stay: Setup.exe may still be using them when the stub
  // ends.
  EXPECT_TRUE(fs::exists(work_ / "a.txt"));
}

TEST_F(UnattendedRunTest, ArgumentsPassedOnAsTheyStand) {
  // A quoted path, quotes inside an argument and an empty argument could all suffer if the stub
  // split and rejoined the text; it has to be appended unchanged.
  const std::string arguments = "/S \"C:\\Program Files\\x\" --name=\"a b\" \"\"";
  EXPECT_EQ(0, RunWith(Choices(tavo::kChoiceForwardArguments, {}), arguments, Product()));
  const auto calls = host::ProcessCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].commandLine, SetupCommand() + " " + arguments);
  // Nothing to pass on: the path alone, with no blank behind it.
  SetUp();  // afresh
  // The count of one call below holds only because SetUp cleared the first run's call.
  EXPECT_EQ(0, RunWith(Choices(tavo::kChoiceForwardArguments, {}), "", Product()));
  ASSERT_EQ(host::ProcessCalls().size(), 1u);
  EXPECT_EQ(host::ProcessCalls()[0].commandLine, SetupCommand());
}

TEST_F(UnattendedRunTest, WaitingEndsWithSetupsCodeAndRemovesTheWorkFolder) {
  host::SetPretendExitCode(3010);
  EXPECT_EQ(3010, RunWith(Choices(tavo::kChoiceWait, {}), "", Product()));
  ASSERT_EQ(host::ProcessCalls().size(), 1u);
  EXPECT_TRUE(host::ProcessCalls()[0].waited);
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_TRUE(host::MessageBoxCalls().empty());
}

TEST_F(UnattendedRunTest, ARealSetupIsWaitedForWithItsArguments) {
  host::SetProcessStart(host::ProcessStart::Real);
  const fs::path seen = temp_.path() / "seen.txt";
  // printf repeats its format for each argument, so every one ends in a bar: one "two three"
  // arrives as two arguments and gives one|two three|. Splitting at the inner blank would give
  // three bars.
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + "'\nexit 7\n";
  const Bytes record = PayloadRecord({{"Setup.exe", Text(script)}});
  EXPECT_EQ(7, RunWith(Choices(tavo::kChoiceWait | tavo::kChoiceForwardArguments, {}), "one \"two three\"",
                       record));
  EXPECT_EQ(tavo_test::ReadFileBytes(seen), Text("one|two three|"));
  EXPECT_FALSE(fs::exists(work_));
}

// Every way a run can fail before Setup.exe ends, with the code it reports
// and whether the user saw a window.
TEST_F(UnattendedRunTest, FailuresReportTheirOwnCodes) {
  const Bytes waitS = Choices(tavo::kChoiceWait, {"/S"});
  const Bytes silentOnly = Choices(0, {"/S"});
  const Bytes noSetup = PayloadRecord({{"a.txt", Text("a")}});
  // Unlike the script above this has no #! line, so the host cannot run it as a program. Its case
  // uses ProcessStart::Real, so the failure comes from a real attempt to start it.
  const Bytes notAProgram = PayloadRecord({{"Setup.exe", Text("no program")}});
  // The code is reported if the run waits or is silent; with neither, the same damage gives 0 and
  // only the window tells of it. In the silent elevation case consent is set to Given, yet the
  // code is the one for a refusal: the stub has to give up without asking.
  const struct {
    const char* label;
    Bytes choices;
    const char* arguments;
    Bytes record;
    host::ProcessStart start;
    bool elevation;
    host::Consent consent;
    int code;
    bool windowShown;
  } cases[] = {
      {"damaged, silent", waitS, "/S", Damaged(), host::ProcessStart::Pretend, false, host::Consent::Given,
       tavo::kExitDataError, false},
      {"damaged, silent, not waiting", silentOnly, "/s", Damaged(), host::ProcessStart::Pretend, false,
       host::Consent::Given, tavo::kExitDataError, false},
      {"damaged, waiting with windows", waitS, "", Damaged(), host::ProcessStart::Pretend, false,
       host::Consent::Given, tavo::kExitDataError, true},
      {"damaged, neither", Choices(0, {"/S"}), "", Damaged(), host::ProcessStart::Pretend, false,
       host::Consent::Given, 0, true},
      {"no Setup.exe", waitS, "/S", noSetup, host::ProcessStart::Real, false, host::Consent::Given,
       tavo::kExitNoSetup, false},
      {"Setup.exe does not start", waitS, "/S", notAProgram, host::ProcessStart::Real, false,
       host::Consent::Given, tavo::kExitStartFailed, false},
      {"elevation, silent: nobody is asked", waitS, "/S", Product(), host::ProcessStart::Pretend, true,
       host::Consent::Given, tavo::kExitConsentDeclined, false},
      {"elevation declined", waitS, "", Product(), host::ProcessStart::Pretend, true,
       host::Consent::Declined, tavo::kExitConsentDeclined, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Windows and calls recorded for one case would be counted in the next, so each case starts
    // from a new state, and the host settings are made after it.
    SetUp();  // afresh
    host::SetProcessStart(c.start);
    host::SetElevationRequired(c.elevation);
    host::SetConsent(c.consent);
    EXPECT_EQ(c.code, RunWith(c.choices, c.arguments, c.record));
    EXPECT_EQ(!host::ProgressWindows().empty(), c.windowShown);
    if (!c.windowShown) {
      EXPECT_TRUE(host::MessageBoxCalls().empty());
    }
    for (const host::ProcessCall& call : host::ProcessCalls()) {
      // A failed start may still be recorded as a call, so the list need not be empty, but no call
      // may say that Setup.exe started.
      EXPECT_FALSE(call.started);
      if (!c.windowShown) {
        EXPECT_NE(call.way, host::StartWay::WithConsent) << "a silent run asked for consent";
      }
    }
  }
}

}  // namespace
