#!/bin/sh
# A long fuzz run: the argument is the number of seconds per target
# (e.g. 1800 for half an hour each). Findings land in build/fuzz/findings.
set -eu
exec sh "$(dirname "$0")/run-targets.sh" "${1:?seconds per target}"
