// Checks an unpacked image and writes its files below a folder: the header
// checks, then for each entry its checks and its file, in table order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "payload/image_format.h"
#include "progress/progress_meter.h"

namespace tavo {

enum class ExtractOutcome {
  Completed,   // every entry written
  Stopped,     // the caller's hook asked to stop after an entry
  DataError,   // a header or entry check failed; fault says which
  WriteError,  // a file could not be written completely; path names it
};

struct ExtractReport {
  ExtractOutcome outcome = ExtractOutcome::Completed;
  ImageFault fault = ImageFault::None;
  std::string path;       // the file being written when the run ended with a write error
  std::string entryName;  // the entry whose check failed, when one did
  std::uint32_t filesWritten = 0;
};

// A callable that the caller keeps alive for the call it is passed to: the
// callable's address and a plain function that calls it, with no allocation
// and no library behind it (the Windows stub has neither exceptions nor a
// C++ runtime library). Empty when default-constructed.
template <typename Signature>
class CallbackRef;

template <typename Result, typename... Args>
class CallbackRef<Result(Args...)> {
 public:
  CallbackRef() = default;

  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, CallbackRef>>>
  CallbackRef(Callable&& callable)  // NOLINT: converts like a function object
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* target, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<Callable>*>(target))(
              std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  Result operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

 private:
  void* target_ = nullptr;
  Result (*call_)(void*, Args...) = nullptr;
};

// Runs after each entry's file has been written, with the entry and its full
// path; returns false to end the run (outcome Stopped).
using AfterEntryWritten = CallbackRef<bool(const ImageEntry& entry, const char* path)>;

// A further check of an entry, run after its own checks and before its file
// is written; a fault other than None ends the run as a data error.
using ExtraEntryCheck = CallbackRef<ImageFault(const ImageEntry& entry)>;

// folderPrefix (a path text ending with a backslash) is put in front of every
// entry name, converted from the code page (platform::AppendEntryName).
// Nothing is written before the header checks pass.
ExtractReport ExtractImageEntries(const std::uint8_t* image, std::uint32_t size,
                                  const char* folderPrefix, ProgressMeter& meter,
                                  const AfterEntryWritten& afterEntry = {},
                                  const ExtraEntryCheck& extraCheck = {});

}  // namespace tavo
