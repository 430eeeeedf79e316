#!/usr/bin/env bash
# Sets up the machine, builds the release preset and runs the installer with
# the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release -DTOVRANE_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release --target tovrane-installer
exec build/release/installer/gui/app/tovrane-installer "$@"
