#!/usr/bin/env bash
# Sets up the machine and builds the release preset, then
#   without arguments: the demo. A small demo suite is served on 127.0.0.1
#     (signed with a key made for this run) and the installer opens its
#     window pointed at it, on the emulated prefix $TOVRANE_HOST_ROOT
#     (default build/demo-host). Without a display the window runs under
#     xvfb-run, an install goes through the wizard by itself, the script
#     prints where the screenshots are and exits with the install's outcome.
#   with arguments: runs the installer with them against the product's
#     built-in release server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release -DTOVRANE_BUILD_TESTS=ON >/dev/null
if (($#)); then
  cmake --build --preset release --target tovrane-installer
  exec build/release/installer/gui/app/tovrane-installer "$@"
fi
cmake --build --preset release --target tovrane-installer-test tovrane-release-builder fake_daemon tovrane_host_tools
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec node scripts/demo.mjs build/release
fi
exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" node scripts/demo.mjs build/release --automated
