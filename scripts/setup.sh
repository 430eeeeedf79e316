#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: the
# package index is refreshed (once) only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libfmt-dev libicu-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  zlib1g-dev libbz2-dev libzstd-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  openssl curl ca-certificates python3
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver xvfb xauth x11-utils xdotool imagemagick nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
