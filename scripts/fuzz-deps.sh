#!/bin/sh
# Installs clang and its runtime libraries (libFuzzer and the sanitizers),
# only when missing, so a second run does not touch the network.
set -eu
exec sh "$(dirname "$0")/install-deps.sh" clang libclang-rt-dev
