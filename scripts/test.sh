#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: once plainly, once
# under AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, then the extra stages (the fuzzer). Every stage runs
# even when an earlier one fails; the end lists each stage's result, and the
# script fails when any stage did.
#
# A stage is one line: `stage NAME command [args...]` (scripts/stage.sh), the
# command being a program or one of the functions below.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# shellcheck source=scripts/stage.sh
source scripts/stage.sh

configure_checks() {
  for flags in "-DORVALE_BUILD_TESTS=OFF" "-DORVALE_BUILD_BENCH=OFF" "-DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_BENCH=OFF"; do
    rm -rf build-configure-check
    # shellcheck disable=SC2086
    cmake -S . -B build-configure-check $flags >/dev/null
  done
  rm -rf build-configure-check
}

plain() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVALE_SANITIZE=ON -DORVALE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

# Suites named *Threads exercise shared state from real threads; the player
# runs add the work thread, the audio callback and the window's reads (and,
# with -play:, the work thread feeding a song into the MIDI queue); the LV2
# plugin is restored from a host thread while run() plays, and the CLAP
# plugin's ClapThreads load states while a thread plays. Only the targets
# below are built: add one when such a suite lives elsewhere.
tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_TSAN=ON -DORVALE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target orvale-sc55 test_machine test_player test_api test_lv2 test_clap
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
    -R 'Threads\.|^Player\.StartsRunsTheFirmwareAndStopsInOrderOnSigterm$|^PlayerWindow\.|^PlaySong\.|^Lv2Restore\.'
}

extras() {
  if [ -x scripts/extra-tests.sh ]; then bash scripts/extra-tests.sh; fi
}

if ! bash scripts/deps.sh; then
  echo "Installing the dependencies failed: no stage can run."
  exit 1
fi

stage "configure checks: tests off, benchmarks off, both" configure_checks
stage "plain build" plain
stage "AddressSanitizer + UndefinedBehaviorSanitizer build" asan
stage "ThreadSanitizer build: the tests that run code on several threads" tsan
stage "extra stages" extras

stage_summary
