// A callable passed down for the length of one call, without allocation or
// a library behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavo {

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

// Told of work done, in bytes: the lower layers report their progress
// through it to whoever shows it.
using ProgressReport = CallbackRef<void(std::uint32_t bytes)>;

}  // namespace tavo
