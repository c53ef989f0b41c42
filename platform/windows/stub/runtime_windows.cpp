// The little of a C++ runtime that the stub's code needs, so that none of
// the toolchain's static one is linked in: memory comes from the C runtime
// that Windows ships (msvcrt.dll), and where the library would throw the
// process ends (exit code 3 when memory runs out). The stub is built without
// exceptions, so nothing could catch them anyway.
#include <bits/functexcept.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/windows/win32_api.h"

namespace {

[[noreturn]] void EndWithoutMemory() { ::ExitProcess(3); }

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) EndWithoutMemory();
  return block;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace std {

const nothrow_t nothrow{};

void __throw_bad_alloc() { EndWithoutMemory(); }
void __throw_bad_array_new_length() { EndWithoutMemory(); }
void __throw_length_error(const char*) { EndWithoutMemory(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_bad_function_call() { std::abort(); }

}  // namespace std

extern "C" {

void __cxa_pure_virtual() { std::abort(); }

// Local statics are initialised once even when both threads get there: the
// guard's first byte says done (the compiler checks it before calling), its
// second word says an initialisation is under way.
int __cxa_guard_acquire(std::int64_t* guard) {
  auto* done = reinterpret_cast<char*>(guard);
  auto* busy = reinterpret_cast<int*>(guard) + 1;
  for (;;) {
    if (__atomic_load_n(done, __ATOMIC_ACQUIRE) != 0) return 0;
    int idle = 0;
    if (__atomic_compare_exchange_n(busy, &idle, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      if (__atomic_load_n(done, __ATOMIC_ACQUIRE) == 0) return 1;
      __atomic_store_n(busy, 0, __ATOMIC_RELEASE);
      return 0;
    }
    ::Sleep(0);
  }
}

void __cxa_guard_release(std::int64_t* guard) {
  __atomic_store_n(reinterpret_cast<char*>(guard), 1, __ATOMIC_RELEASE);
  __atomic_store_n(reinterpret_cast<int*>(guard) + 1, 0, __ATOMIC_RELEASE);
}

void __cxa_guard_abort(std::int64_t* guard) {
  __atomic_store_n(reinterpret_cast<int*>(guard) + 1, 0, __ATOMIC_RELEASE);
}

}  // extern "C"
