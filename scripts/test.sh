#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: once plainly, once
# under AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, then the builds for Clang, ARM64, WebAssembly and
# Windows with their tests. Fails on any report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== configure checks: tests off, benchmarks off, both"
for flags in "-DORVALE_BUILD_TESTS=OFF" "-DORVALE_BUILD_BENCH=OFF" "-DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_BENCH=OFF"; do
  rm -rf build-configure-check
  # shellcheck disable=SC2086
  cmake -S . -B build-configure-check $flags >/dev/null
done
rm -rf build-configure-check

echo "== plain build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVALE_SANITIZE=ON -DORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build: the tests that run code on several threads"
# Suites named *Threads exercise shared state from real threads; the player
# runs add the work thread, the audio callback and the window's reads (and,
# with -play:, the work thread feeding a song into the MIDI queue). Only
# the targets below are built: add one when such a suite lives elsewhere.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_TSAN=ON -DORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target orvale-sc55 test_machine test_player test_api
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R 'Threads\.|^Player\.StartsRunsTheFirmwareAndStopsInOrderOnSigterm$|^PlayerWindow\.|^PlaySong\.'

echo "== other compilers and platforms: Clang, ARM64 (qemu), WebAssembly (node), Windows (wine)"
# Each builds into build-<target>/ and runs that target's tests, the pinned
# frames of the demo set among them (scripts/cross.sh says what each leaves out).
for target in clang arm64 wasm windows; do
  JOBS=$jobs bash scripts/cross.sh "$target"
done

echo "== the web page in Chromium (scripts/web.sh builds build/web, web/test/page.mjs drives it)"
JOBS=$jobs bash scripts/web.sh test

if [ -x scripts/extra-tests.sh ]; then
  bash scripts/extra-tests.sh
fi
echo "All test runs passed."
