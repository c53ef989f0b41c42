#!/bin/sh
# Builds everything, then runs every test: the whole unit and end-to-end
# suite (the Windows installer under Wine included), the same unit tests
# under AddressSanitizer + UndefinedBehaviorSanitizer and ThreadSanitizer,
# and a bounded run of each fuzz target. Exits non-zero when anything fails
# (or when no test was found, which means a broken build setup).
set -eu
cd "$(dirname "$0")/.."

sh scripts/build.sh
# Here the Windows tools are installed, so a Windows check must not skip.
export TAVO_REQUIRE_WINDOWS=1
ctest --test-dir build --output-on-failure --no-tests=error -j2
sh scripts/test-sanitizers.sh
sh scripts/fuzz-ci.sh
echo "all tests passed"
