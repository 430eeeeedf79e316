#!/usr/bin/env bash
# The layer check names each include that runs up, each stray header and each
# unknown folder of a small tree holding one of each, and fails.
# Usage: part_layers_fixture_test.sh <part_layers_test.sh> <fixture folder>
set -uo pipefail
out=$("$1" "$2")
status=$?
expected=$(
    cat <<'LINES'
include/installer/install/release_fetch.hpp: includes installer/commands/ from install/
include/installer/state.hpp: a header outside its part's folder
install/install_task.cpp: includes installer/commands/ from install/
stray/: a folder that is no part of the layers
suite/self_delete.cpp: includes installer/install/ from suite/
LINES
)
actual=$(printf '%s\n' "$out" | LC_ALL=C sort)
if [ "$status" -eq 0 ] || [ "$actual" != "$expected" ]; then
    printf 'exit %s, reported:\n%s\nexpected a failure reporting:\n%s\n' "$status" "$actual" "$expected"
    exit 1
fi
