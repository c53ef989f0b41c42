#!/bin/sh
# The long corruption campaign: CASES damaged payloads (10000 unless given as
# the first argument), seed SEED (second argument, optional), run by the unit
# test binary of a Release build (build/ unless BUILD names another folder).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
cmake --build "$build" -j2 --target tavo_tests
env TAVO_CAMPAIGN_CASES="${1:-10000}" ${2:+TAVO_CAMPAIGN_SEED=$2} \
  "$build/tests/tavo_tests" --gtest_filter='CorruptionCampaignTest.*'
