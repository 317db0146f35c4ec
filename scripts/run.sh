#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the live player with the options given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target orvale-sc55 >/dev/null
exec build/orvale-sc55 "$@"
