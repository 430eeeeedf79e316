#!/usr/bin/env bash
# Puts the Windows builds of the stand-ins into a Wine prefix's system32, in
# place of Wine's stubs, and makes Wine run them instead of its built-in
# programs of the same names (a native program in system32 does not win over
# a built-in one by itself).
#   install-standins.sh <wine-run.sh> <prefix> <folder of the stand-ins' .exe files>
# Safe to run while other tests use the prefix: each file is copied beside
# its place and renamed over it, so a program started meanwhile is either the
# old one or the new one, never half a file.
set -euo pipefail
run="$1"
prefix="$2"
from="$3"
# The first Wine run makes the prefix (once, under its lock) and starts the
# persistent server the registry change below goes to.
"$run" "$prefix" cmd.exe /c exit
system32="$prefix/drive_c/windows/system32"
overrides=()
for exe in "$from"/*.exe; do
  name="$(basename "$exe")"
  part="$(mktemp "$system32/.$name.XXXXXX")"
  cp "$exe" "$part"
  chmod 755 "$part"
  mv -f "$part" "$system32/$name"
  overrides+=("$name")
done
for name in "${overrides[@]}"; do
  "$run" "$prefix" reg.exe add 'HKCU\Software\Wine\DllOverrides' /v "$name" /d native /f >/dev/null
done
