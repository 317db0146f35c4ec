#!/usr/bin/env bash
# Builds the web page into build/web/, a folder of static files:
#
#   index.html, *.css, *.js   the page (web/), copied as they are
#   orvale.wasm               the library for WebAssembly with the page's glue
#                             (web/engine/glue.c), built in build-web-wasm/
#   demo/                     the built-in demo ROM set and demo song, from the
#                             native build's demo/ (built here when missing)
#
# Serve it with any static server: python3 -m http.server -d build/web
#
# Usage: scripts/web.sh            (BUILD=dir for the native build, default build;
#                                   JOBS=n for the parallelism)
#        scripts/web.sh test       builds, then runs the page's tests in Chromium
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-6}
native=${BUILD:-build}
wasm=build-web-wasm
out=build/web

need_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo -E); fi
  export DEBIAN_FRONTEND=noninteractive
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
need_packages cmake emscripten
if [ "${1:-}" = test ]; then
  need_packages chromium nodejs
  # (Debian's npm package clashes with some node installations: only when there is none.)
  command -v npm >/dev/null || need_packages npm
fi

# The demo set comes from the native build's generator.
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=(demo_roms)
# The tests hold the export against the native renderer's file.
if [ "${1:-}" = test ]; then targets+=(orvale-sc55-render); fi
cmake --build "$native" -j "$jobs" --target "${targets[@]}"

# The library alone, with WebAssembly's own exceptions: the page loads the
# module itself, without emscripten's JavaScript loader.
if [ ! -f "$wasm/CMakeCache.txt" ]; then
  emcmake cmake -S . -B "$wasm" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_BUILD_BENCH=OFF \
    -DORVALE_BUILD_TESTS=OFF -DORVALE_FRONTENDS=OFF -DORVALE_WASM_NATIVE_EH=ON >/dev/null
fi
cmake --build "$wasm" -j "$jobs" --target orvale_core

mkdir -p "$out/demo"
# STANDALONE_WASM: the module imports only a few WASI calls, which the page's
# loader (web/engine/wasm.js) answers itself.
emcc -O3 -g0 -msimd128 -fwasm-exceptions -Iinclude web/engine/glue.c \
  "$wasm/liborvale-sc55.a" "$wasm/liborvale-dis.a" \
  -sSTANDALONE_WASM=1 --no-entry -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 \
  -sERROR_ON_UNDEFINED_SYMBOLS=0 \
  -sEXPORTED_FUNCTIONS=_malloc,_free,_orvale_version,_orvale_model_name,_orvale_model_key,_orvale_model_native_rate,_orvale_model_file_name,_orvale_roms_free,_orvale_unit_destroy,_orvale_unit_name,_orvale_unit_model,_orvale_unit_sample_rate,_orvale_unit_post_midi,_orvale_unit_post_midi_at,_orvale_unit_render_f32,_orvale_unit_render_s16,_orvale_unit_lcd_width,_orvale_unit_lcd_height,_orvale_unit_lcd_picture,_orvale_button_count,_orvale_button_find,_orvale_button_name,_orvale_unit_button,_orvale_unit_release_buttons,_orvale_song_free,_orvale_song_event_count,_orvale_song_event_bytes,_web_error_message,_web_error_status,_web_roms_load,_web_unit_create,_web_song_parse,_web_song_event_frame,_web_song_end_frame,_web_song_render_length,_web_song_render \
  -o "$out/orvale.wasm"
cp web/*.html web/*.css web/*.js "$out/"
mkdir -p "$out/engine"
cp web/engine/*.js "$out/engine/"
cp "$native"/demo/roms/*.bin "$native"/demo/roms/back.data "$native"/demo/demo.mid "$out/demo/"
for f in "$native"/demo/roms/*.bin; do basename "$f"; done > "$out/demo/files.txt"
echo "== web page in $out"

if [ "${1:-}" = test ]; then
  (cd web && { [ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund; } && node test/page.mjs)
fi
