#!/usr/bin/env bash
# The crossing emulator of the Windows build: runs a Windows program under
# wine64 in the build folder's own Wine prefix (argument 1). The first caller
# makes the prefix (wineboot --init, about 15 s); every caller makes sure a
# persistent wineserver serves it, so that each test process starts in a
# tenth of a second instead of starting a server of its own.
#
# The prefix has no drive for the host's "/" (Wine makes Z: so), so that
# the program under test cannot reach the host's system folders: one drive,
# T:, is the clone, where the tests' programs, the build and the servers'
# state lie (the tests convert paths with Wine's own mapping, never by
# letter). Wine runs from Linux paths without any drive for them.
set -euo pipefail
prefix="$1"
shift
clone="$(cd "$(dirname "$0")/.." && pwd)"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
# What lives on (the server and Wine's own services, started with the first
# program) must hold neither the lock nor the caller's output pipes, or ctest
# would wait for it: they start here, on the null device.
(
  flock 9
  if [ ! -f "$prefix/.tovrane-ready" ]; then
    rm -rf "$prefix"
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
    "$wineserver" -w </dev/null >/dev/null 2>&1 9>&-
    rm -f "$prefix/dosdevices/z:"
    ln -s "$clone" "$prefix/dosdevices/t:"
    touch "$prefix/.tovrane-ready"
  fi
  # Exits with 2 when a server already holds the prefix.
  if "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"

exec "$wine" "$@"
