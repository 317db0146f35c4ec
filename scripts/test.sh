#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: once plainly, once
# under AddressSanitizer with UndefinedBehaviorSanitizer, and the threaded
# tests under ThreadSanitizer. Fails on any report.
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

echo "== Python module: pytest against the plain build, with Debian's interpreter"
# pytest's exit codes: 0 all passed, 1 some failed, 2 interrupted, 3 internal
# error, 4 usage error, 5 no tests collected. Only 0 passes; 5 would mean the
# suite was not found at all.
set +e
ORVALE_BUILD_DIR="$PWD/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python
pytest_rc=$?
set -e
case $pytest_rc in
  0) ;;
  1) echo "Python tests failed" >&2; exit 1 ;;
  5) echo "pytest collected no tests in tests/python" >&2; exit 1 ;;
  *) echo "pytest did not run through (exit code $pytest_rc)" >&2; exit 1 ;;
esac

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVALE_SANITIZE=ON -DORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Python module under AddressSanitizer + UndefinedBehaviorSanitizer: the unit and song tests"
# The interpreter is not instrumented: the sanitizer runtimes are preloaded, and
# leak checking is off (the interpreter keeps its own objects until exit).
set +e
ORVALE_BUILD_DIR="$PWD/build-asan" ORVALE_SANITIZED=1 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python/test_unit.py tests/python/test_render_midi.py
pytest_rc=$?
set -e
if [ $pytest_rc -ne 0 ]; then echo "Python tests under the sanitizers failed (pytest exit code $pytest_rc)" >&2; exit 1; fi

echo "== ThreadSanitizer build: the tests that run code on several threads"
# Suites named *Threads exercise shared state from real threads; the player
# runs add the work thread, the audio callback and the window's reads (and,
# with -play:, the work thread feeding a song into the MIDI queue). Only
# the targets below are built: add one when such a suite lives elsewhere.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_TSAN=ON -DORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target orvale-sc55 test_machine test_player test_api
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R 'Threads\.|^Player\.StartsRunsTheFirmwareAndStopsInOrderOnSigterm$|^PlayerWindow\.|^PlaySong\.'

if [ -x scripts/extra-tests.sh ]; then
  bash scripts/extra-tests.sh
fi
echo "All test runs passed."
