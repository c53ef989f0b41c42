// The set-up shared by the tests that run the whole stub on the host: a
// fresh host layer (English, no terminal meter, boxes answered with OK,
// programs not really started, no injected write failure), a scratch temp
// folder, and a run over a payload record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "payload/extraction_worker.h"
#include "platform/host/host_dialogs.h"
#include "platform/host/host_files.h"
#include "platform/host/host_probe.h"
#include "platform/platform.h"
#include "startup/stub_main.h"
#include "test_support.h"

namespace tavo_test {

class StubRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace host = platform::host;
    host::ResetDialogServices();
    host::ResetProbeServices();
    host::SetTerminalMeter(host::TerminalMeter::Off);
    host::SetProcessStart(host::ProcessStart::Pretend);
    host::SetLanguage(host::Language::English);
    host::SetMessageBoxHook([](const host::MessageBoxCall&) {});
    host::SetTempFolder(temp_.path().string());
    host::SetWriteFailureAfter(std::nullopt);
  }
  void TearDown() override {
    namespace host = platform::host;
    EXPECT_TRUE(host::WaitForHostThreads(std::chrono::seconds(60)));
    host::SetWriteFailureAfter(std::nullopt);
    host::ResetDialogServices();
    host::ResetProbeServices();
  }

  // The stub's whole run over the record; its exit code.
  int Run(const Bytes& record) {
    record_ = record;
    return RunOver(record_.data(), record_.size());
  }

  // The same over the first size bytes at record, as the stub finds them in
  // its payload section (null and 0: no such section).
  int RunOver(const std::uint8_t* record, std::size_t size) {
    std::string commandLine = arguments_;
    const int code = tavo::StubMain(&instance_, nullptr, commandLine.data(), 1, record, size);
    EXPECT_TRUE(platform::host::WaitForHostThreads(std::chrono::seconds(60)));
    return code;
  }

  // A host path as the stub spells it, with backslashes.
  static std::string Windows(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }

  TempFolder temp_;
  std::filesystem::path work_ = temp_.path() / "Tavo.50";  // the work folder
  Bytes record_;
  std::string arguments_;  // the installer's command line after its name
  int instance_ = 0;
};

}  // namespace tavo_test
