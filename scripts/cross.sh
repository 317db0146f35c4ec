#!/usr/bin/env bash
# Builds the emulator for another compiler or platform into build-<target>/
# and runs that target's tests there, installing what the target needs:
#
#   clang    the whole project with Debian's clang; every test
#   arm64    the core, its tools and its tests for ARM64 Linux (Debian's
#            g++-aarch64-linux-gnu); the tests run under qemu-aarch64
#   wasm     the core, its tools and its tests for WebAssembly (Debian's
#            emscripten); the tests run under node; build-wasm/ also holds
#            the library (liborvale-sc55.a) for other WebAssembly programs
#   windows  the core, its tools and its tests for 64-bit Windows (Debian's
#            MinGW-w64); the tests run under wine
#
# Every target runs the pinned-frames test of the demo set (the same frames,
# byte for byte, as the native build). The tests a target cannot run are
# named below with the reason; nothing else is left out.
#
# Usage: scripts/cross.sh clang|arm64|wasm|windows   (JOBS=n to set the parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
jobs=${JOBS:-$(nproc)}
build=build-$target

# Installs the Debian packages given that are missing (as scripts/deps.sh does).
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

# Left out of the builds without front ends: the tests that start the live
# player or the renderer program (front ends, not built for these targets).
frontend_tests='^(Player|PlayerRomDir|RenderTrace)\.'
# Left out on ARM64 and WebAssembly: the tests that start one of the target's
# own programs as a child process (the disassembler); qemu-user does not
# follow an exec into another ARM64 program without binfmt_misc, and a
# WebAssembly program under node cannot start one at all.
child_process_tests='^DisassemblerCommand\.'
# Left out on WebAssembly and Windows: the FIFO among the ROM files (node's
# file layer shows a FIFO as a regular file, a browser has none, and Windows
# has no named pipes in its file system).
fifo_tests='^RomOpenSet\.OnlyTheFailedSlotsAreListed$'
# Left out on WebAssembly: the tests that run code on several threads (the
# WebAssembly build has no threads; a browser page runs the unit on one) and
# the tests that start a child process (the child-process helper's own, the
# stage runner's, which runs bash): node cannot start a child from inside a
# WebAssembly program.
wasm_tests='Threads\.|^MidiQueue\.ResetMessageNeverInterleavesWithAnotherProducer$|^ChildProcessHelper\.|^TestStages\.'
# Left out on Windows besides those: tests/tools, whose tests start the tools'
# programs as child processes (not built there: tests/CMakeLists.txt).

start=$(date +%s)
case "$target" in
  clang)
    bash scripts/deps.sh
    CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    ;;
  arm64)
    need_packages cmake libgtest-dev g++-aarch64-linux-gnu qemu-user
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$frontend_tests|$child_process_tests"
    ;;
  wasm)
    need_packages cmake libgtest-dev emscripten nodejs
    # (emcmake would otherwise run node with an option that node 20 refuses.)
    emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_BUILD_BENCH=OFF \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)"
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$frontend_tests|$child_process_tests|$fifo_tests|$wasm_tests"
    ;;
  windows)
    need_packages cmake libgtest-dev g++-mingw-w64-x86-64 wine wine64
    # A wine prefix of the build's own, made on first use.
    export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all
    mkdir -p "$build"
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALE_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$frontend_tests|$fifo_tests"
    ;;
  *)
    echo "usage: scripts/cross.sh clang|arm64|wasm|windows" >&2
    exit 2
    ;;
esac
echo "== $target: built and tested in $(($(date +%s) - start)) s"
