#!/bin/sh
# Builds everything, then runs the whole test suite; exits non-zero when a
# test fails (or when no test was found, which means a broken build setup).
set -eu
cd "$(dirname "$0")/.."

sh scripts/build.sh
exec ctest --test-dir build --output-on-failure --no-tests=error -j2
