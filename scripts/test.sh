#!/bin/sh
# Builds everything, then runs the whole test suite, the Windows checks under
# Wine included; exits non-zero when a test fails (or when no test was
# found, which means a broken build setup).
set -eu
cd "$(dirname "$0")/.."

sh scripts/build.sh
# Here the Windows tools are installed, so a Windows check must not skip.
export TAVO_REQUIRE_WINDOWS=1
exec ctest --test-dir build --output-on-failure --no-tests=error -j2
