#!/bin/sh
# A long fuzz run: the first argument is the number of seconds per target
# (e.g. 1800 for half an hour each); targets may follow (default: all four),
# so that two runs side by side can share the targets out.
# Findings land in build/fuzz/findings.
set -eu
seconds="${1:?seconds per target}"
shift
exec sh "$(dirname "$0")/run-targets.sh" "$seconds" "$@"
