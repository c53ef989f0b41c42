#!/bin/sh
# The bounded fuzz run of the test command: about a minute per target.
set -eu
exec sh "$(dirname "$0")/../fuzz/run-targets.sh" "${FUZZ_SECONDS:-60}"
