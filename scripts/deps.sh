#!/usr/bin/env bash
# Installs every package needed to build, test and run the emulator (Debian packages only).
# Safe to run more than once: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libsdl2-dev librtmidi-dev libjack-jackd2-dev jackd2 libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsoxr-dev libcli11-dev
  lv2-dev liblilv-dev lilv-utils sordi jalv
  clang libclang-rt-14-dev
  xvfb x11-utils xdotool imagemagick sox jack-capture libasound2-plugins
  alsa-utils
  parallel openttd-openmsx
  pybind11-dev python3-dev python3-numpy python3-soundfile python3-dask python3-distributed python3-pytest
  slurm-wlm munge
  chromium nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -E); fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
# librtmidi-dev and libjack-jackd2-dev go in one call, or apt picks JACK1's libraries.
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
