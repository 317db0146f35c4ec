#!/usr/bin/env bash
# The demo, no ROM dumps needed: installs the dependencies, builds the renderer and our
# own demo ROM set (firmware and wave data written for this project), renders the demo
# song through the emulated SC-55mk1-class board to demo.wav, and says where the file is
# and how many times faster than real time the render ran.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target orvale-sc55-render demo_roms >/dev/null

out="$(pwd)/demo.wav"
build/orvale-sc55-render build/demo/demo.mid -o "$out" --rom-dir build/demo/roms
echo "The demo song is in $out"
