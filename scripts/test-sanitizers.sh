#!/bin/sh
# The unit tests under the sanitizers:
#   build/asan  AddressSanitizer + UndefinedBehaviorSanitizer, every test;
#   build/tsan  ThreadSanitizer, the tests that run the stub's dialog and
#               worker threads (all of them with TSAN_ALL=1).
# The host stub kit of each build is linked with the same sanitizer, so the
# installers the tests build and run are checked too. Exits non-zero when a
# build fails, a test fails or a sanitizer reports.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-2}"
what="${1:-all}"  # all, asan or tsan

configure_and_build() {  # folder, sanitizer flags
  dir="$1"
  flags="$2"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVO_BUILD_BENCHMARKS=OFF -DTAVO_STATIC_PROGRAMS=OFF \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # The kit's link line names only the thread library; an instrumented kit
  # needs its sanitizer runtime as well.
  for f in $flags; do echo "$f"; done >> "$dir/stubs/host/linker.txt"
}

status=0

if [ "$what" = all ] || [ "$what" = asan ]; then
  configure_and_build "$root/build/asan" "-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  echo "== tavo_tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  # alloc_dealloc_mismatch=0: the standard library's std::stable_sort frees
  # its nothrow-new buffer in a way the checker misreads with GCC 12.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:alloc_dealloc_mismatch=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$root/build/asan/tests/tavo_tests" --gtest_brief=1 || status=1
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  configure_and_build "$root/build/tsan" "-fsanitize=thread"
  filter="StubFlowTest*:HostTest*:HostInstallerTest*:MachineFault*:AudioDetection.SameRangesOnAnyThreadCount:ImageBuilder.ContentOrderIsTheSameOnAnyThreadCount"
  [ "${TSAN_ALL:-0}" = 1 ] && filter="*"
  echo "== tavo_tests ($filter) under ThreadSanitizer"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "$root/build/tsan/tests/tavo_tests" --gtest_filter="$filter" --gtest_brief=1 || status=1
fi

exit $status
