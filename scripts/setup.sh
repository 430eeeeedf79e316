#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: the
# package index is refreshed (once) only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libfmt-dev unicode-data nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  zlib1g-dev libbz2-dev libzstd-dev libbrotli-dev binutils-mingw-w64-x86-64
  # The zip reader's fast inflate and CRC-32 (zlib serves where it is absent).
  libisal-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Debian's clang does not pull in clang-format, which the format check runs.
  clang libclang-rt-14-dev clang-format
  openssl curl ca-certificates python3
  chromium fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver xvfb xauth x11-utils xdotool imagemagick libx11-dev
  # zstd writes Zstandard entries for the zip tests; unzip and bsdtar are the
  # extraction benchmark's peers.
  zstd unzip libarchive-tools
  # test.sh compiles through ccache, so that a later run on this machine
  # reuses what an earlier one (or a developer's build) compiled.
  ccache
)
# The wizard's browser tests run on node; a machine that already has node (with its own
# npm) keeps it, since Debian's npm package would fight a node installed another way.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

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

# playwright-core for the wizard's browser tests, exactly as the committed lock file says;
# reinstalled only when node_modules is missing or the lock file changed since.
web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
stamp="$web_tests/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$web_tests/package-lock.json" -nt "$stamp" ]; then
  echo "setup: npm ci in tests/web" >&2
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The Windows cross build: MinGW-w64, Wine and the Windows libraries (cached).
"$(dirname "$0")/setup-windows.sh"
