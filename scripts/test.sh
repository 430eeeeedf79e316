#!/usr/bin/env bash
# Sets up the machine, builds and runs every test suite: the sanitizer build
# (dev preset), the optimised build (release preset) and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format-check.sh

# Fuzzing first, so that the test runners' summaries close the output.
scripts/fuzz.sh

for preset in dev release; do
  # A build folder configured by hand without tests would let ctest find
  # none there and pass: turn them on.
  cmake --preset "$preset" -DTOVRANE_BUILD_TESTS=ON >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
scripts/test-windows.sh
