#!/usr/bin/env bash
# The install folder of the uninstall guard's link case, made from the Linux
# side (Wine's CreateSymbolicLinkW creates nothing):
#   C:\tovrane-e2e\cleanup-link\Tovrane\mods -> <the profile's Documents>\MyMods
# with MyMods\mine.txt, the user's own file behind the link.
#   make-cleanup-link.sh <wine-run.sh> <prefix>
# After the profile's sandbox (sandbox-profile.sh), which makes Documents a
# folder of the prefix instead of a link to the Linux user's own.
set -euo pipefail
run="$1" prefix="$2"
"$run" "$prefix" cmd.exe /c exit
profile=""
for d in "$prefix"/drive_c/users/*; do
  [ "$(basename "$d")" = Public ] || profile="$d"
done
[ -n "$profile" ] || { echo "no profile in $prefix/drive_c/users" >&2; exit 1; }
mods="$profile/Documents/MyMods"
install="$prefix/drive_c/tovrane-e2e/cleanup-link/Tovrane"
rm -rf "$install"
mkdir -p "$install" "$mods"
printf 'the user'"'"'s own' >"$mods/mine.txt"
ln -s "$(realpath --relative-to="$install" "$mods")" "$install/mods"
