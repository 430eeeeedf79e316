#!/usr/bin/env bash
# Builds the Windows preset (MinGW-w64) and runs its tests under wine64 in a
# fresh Wine prefix with one persistent wineserver; prints how many tests ran
# under Wine and how long the Windows part took. Tests labelled linux_only
# are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/setup-windows.sh

prefix="$PWD/build/windows/wineprefix"
export WINEPREFIX="$prefix"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# A fresh prefix for every run: stop the previous run's server, then remove it.
if [ -d "$prefix" ]; then "$wineserver" -k 2>/dev/null || true; fi
rm -rf "$prefix" "$prefix.lock"
trap '"$wineserver" -k 2>/dev/null || true' EXIT

# Servers the Windows tests reach run on the Linux side (a Windows program
# cannot start a Linux one): their programs come from the Linux release build.
linux_programs=(https-test-server tovrane-release-builder)
cmake --preset release >/dev/null
cmake --build --preset release --target "${linux_programs[@]}"

cmake --preset windows -DTOVRANE_LINUX_TEST_PROGRAMS="$PWD/build/release/test-programs" >/dev/null
cmake --build --preset windows
log="$PWD/build/windows/ctest-windows.log"
status=0
# Each test starts a Wine process beside the one wineserver: half as many at
# once as this machine has cores, at least one.
jobs=$(($(nproc) / 2))
ctest --preset windows -j "$((jobs > 0 ? jobs : 1))" -LE linux_only 2>&1 | tee "$log" || status=$?
# The tests of the suites carry the label "wine" (the set-up that makes links
# from the Linux side and the import check do not run under Wine): ctest's
# label summary counts those that ran.
ran=$(sed -n 's/^wine *=.*(\([0-9]*\) tests*)$/\1/p' "$log" | tail -1)
echo "windows: ${ran:-0} tests ran under Wine in $(($(date +%s) - start)) s (setup, build and tests)"
exit "$status"
