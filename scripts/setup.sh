#!/usr/bin/env bash
# Installs every Debian package the console, its tests and its tools need.
# Safe to run again: apt-get skips what is already there, and with nothing
# missing it installs nothing. From an ordinary account it uses sudo; with no
# way to become root (no sudo) it prints the missing packages and the command
# that installs them, and exits non-zero.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-translations-l10n libgl1-mesa-dev libxkbcommon-dev
  libmariadb-dev mariadb-server mariadb-client
  libavformat-dev libavcodec-dev libavutil-dev libavdevice-dev libswresample-dev ffmpeg
  libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-wqy-microhei fonts-noto-cjk
  python3 imagemagick xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -gt 0 ] || exit 0
if [ "$(id -u)" -eq 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null; then
  sudo apt-get update
  sudo apt-get install -y --no-install-recommends "${missing[@]}"
else
  {
    echo "setup: these packages are missing: ${missing[*]}"
    echo "setup: this account cannot become root (no sudo); as root, install them with:"
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  } >&2
  exit 1
fi
