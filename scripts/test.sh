#!/usr/bin/env bash
# Sets up the machine, builds and runs every test suite: a short fuzzing run,
# the sanitizer build (dev preset) with the unit tests, and the optimised
# build (release preset) with the browser, window and end-to-end tests (the
# release preset leaves the unit tests, labelled "unit", out: they run once,
# under the sanitizers). Each stage's wall time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
# CPU seconds (user + system) used so far by the children of this shell
# (`times` runs in this shell: a subshell would count only its own children).
cpu_file="$(mktemp)"
child_cpu() {
  times >"$cpu_file"
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$cpu_file"
}
stage() {
  local name="$1"
  shift
  local start=$SECONDS cpu
  child_cpu >"$cpu_file.start"
  echo "== $name" >&2
  "$@"
  child_cpu >"$cpu_file.end"
  cpu=$(($(cat "$cpu_file.end") - $(cat "$cpu_file.start")))
  stages+=("$(printf '%-15s %5d s wall %6d s CPU' "$name" $((SECONDS - start)) "$cpu")")
}
summary() {
  local status=$?
  echo "== stage times (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)" >&2
  printf '   %s\n' "${stages[@]}" >&2
  echo "   total           $SECONDS s" >&2
  rm -f "$cpu_file" "$cpu_file.start" "$cpu_file.end"
  return $status
}
trap summary EXIT

# Compiling through ccache (installed by setup.sh) lets a run reuse what an
# earlier run or a developer's build on this machine compiled; paths below the
# clone are hashed relative to it, so another clone of the same sources hits
# too. The launcher is taken at a build folder's first configure.
export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER-ccache}"
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR-$PWD}"

# A build folder configured by hand without tests would let ctest find none
# there and pass: turn them on.
build() { cmake --preset "$1" -DTOVRANE_BUILD_TESTS=ON >/dev/null && cmake --build --preset "$1"; }

# As many tests at once as this machine has cores (the test presets cannot
# compute it); the heavy tests (a browser, a window) declare the cores they take.
jobs="$(nproc)"

stage setup scripts/setup.sh
stage format scripts/format-check.sh
# Fuzzing first, so that the test runners' summaries close the output.
stage fuzz scripts/fuzz.sh
stage "dev build" build dev
stage "dev tests" ctest --preset dev -j "$jobs"
stage "release build" build release
stage "release tests" ctest --preset release -j "$jobs"
# The Windows cross build and its tests under Wine.
stage windows scripts/test-windows.sh
