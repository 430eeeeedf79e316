#!/usr/bin/env bash
# Puts a program into the Windows system folder of the build's Wine prefix,
# from the Linux side, once the prefix exists:
#   put-in-system32.sh <wine-run.sh> <prefix> <program> <name>
set -euo pipefail
wine_run="$1" prefix="$2" program="$3" name="$4"
"$wine_run" "$prefix" cmd.exe /c exit
cp "$program" "$prefix/drive_c/windows/system32/$name"
