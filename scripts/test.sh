#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: once plainly, once
# under AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, then the builds for Clang, ARM64, WebAssembly and
# Windows with their tests, then the extra stages (the fuzzer). Every stage runs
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

# Other compilers and platforms: each builds into build-<target>/ and runs that
# target's tests, the pinned frames of the demo set among them
# (scripts/cross.sh says what each leaves out).
cross() {
  JOBS=$jobs bash scripts/cross.sh "$1"
}

# The Python module's tests (tests/python), with Debian's interpreter, whose
# packages hold NumPy, pybind11 and the rest. pytest's exit codes: 0 all
# passed, 1 some failed, 2 interrupted, 3 internal error, 4 usage error, 5 no
# tests collected; only 0 passes (5 would mean the suite was not found).
run_pytest() {
  local rc=0
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" || rc=$?
  case $rc in
    0) ;;
    1) echo "Python tests failed" >&2 ;;
    5) echo "pytest collected no tests" >&2 ;;
    *) echo "pytest did not run through (exit code $rc)" >&2 ;;
  esac
  return "$rc"
}

python_plain() {
  ORVALE_BUILD_DIR="$PWD/build" run_pytest tests/python
}

# The unit and song tests against the sanitizer build. The interpreter is not
# instrumented: the runtimes are preloaded, and leak checking is off (the
# interpreter keeps its own objects until it exits).
python_asan() {
  ORVALE_BUILD_DIR="$PWD/build-asan" ORVALE_SANITIZED=1 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
    run_pytest tests/python/test_unit.py tests/python/test_render_midi.py
}

# The web page in Chromium: scripts/web.sh builds build/web, web/test/page.mjs drives it.
web_page() {
  JOBS=$jobs bash scripts/web.sh test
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
stage "Python module: pytest against the plain build" python_plain
stage "AddressSanitizer + UndefinedBehaviorSanitizer build" asan
stage "Python module under AddressSanitizer + UndefinedBehaviorSanitizer" python_asan
stage "ThreadSanitizer build: the tests that run code on several threads" tsan
stage "Clang build and tests" cross clang
stage "ARM64 build, tests under qemu" cross arm64
stage "WebAssembly build, tests under node" cross wasm
stage "Windows build, tests under wine" cross windows
stage "the web page in Chromium" web_page
stage "extra stages" extras

stage_summary
