// Counts every AddProgress call through the host window log: with an
// expected total of 1 each call moves the percentage, and the value set is
// 100 x the running total.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host/host_windows.h"
#include "progress/progress_meter.h"

namespace tavo_test {

class ProgressLog {
 public:
  ProgressLog() : window_(platform::host::CreateHostWindow()) {
    meter_.expectedBytes = 1;
    meter_.meterWindow = window_;
    tavo::ActiveMeter = &meter_;
    platform::host::ClearWindowEvents();
  }
  ~ProgressLog() {
    tavo::ActiveMeter = nullptr;
    platform::host::DestroyHostWindow(window_);
  }
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  // The byte count of each AddProgress call.
  std::vector<std::uint32_t> Pieces() const {
    std::vector<std::uint32_t> pieces;
    std::uint32_t total = 0;
    for (const auto& e : platform::host::WindowEvents()) {
      if (e.window != window_ || e.call != platform::host::WindowCall::SetUserData) continue;
      const auto running = static_cast<std::uint32_t>(e.value) / 100;
      pieces.push_back(running - total);
      total = running;
    }
    return pieces;
  }
  std::uint32_t Total() const { return meter_.doneBytes; }

 private:
  tavo::ProgressMeter meter_;
  platform::WindowHandle window_;
};

}  // namespace tavo_test
