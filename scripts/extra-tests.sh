#!/usr/bin/env bash
# Extra test stages, run by scripts/test.sh after the plain, sanitized and thread runs.
#
# libFuzzer on the MIDI file reader: built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, run for about a minute (FUZZ_SECONDS) from the demo songs
# and a few small seeds. Any crash, hang (over 10 s on one input), leak or sanitizer
# report fails the stage; the input that caused it is left in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
seconds=${FUZZ_SECONDS:-60}

echo "== libFuzzer: the MIDI file reader (${seconds} s)"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVALE_FUZZ=ON -DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target orvale-smf-fuzz

corpus=build-fuzz/smf-corpus
seeds=build-fuzz/smf-seeds
mkdir -p "$corpus" "$seeds"
for f in build/demo/demo.mid build/demo/stress.mid; do
  if [ -f "$f" ]; then cp "$f" "$seeds/"; fi
done
# A format 0 file with running status, a tempo change and a system-exclusive message.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\34\0\377\121\3\7\241\40\0\220\74\100\140\76\100\0\360\3\176\177\367\140\200\74\0\0\377\57\0' \
  > "$seeds/small.mid"

cd build-fuzz
if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./orvale-smf-fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict=../fuzz/smf.dict -print_final_stats=1 smf-corpus smf-seeds >smf-fuzz.log 2>&1; then
  grep -E '^Done|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' smf-fuzz.log
else
  tail -n 60 smf-fuzz.log
  echo "The MIDI file reader's fuzzer found a problem (log and input in build-fuzz/)."
  exit 1
fi
