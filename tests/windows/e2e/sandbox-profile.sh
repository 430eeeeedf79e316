#!/usr/bin/env bash
# Keeps what the end-to-end runs do to the Windows profile inside the Wine
# prefix:
#   sandbox-profile.sh <wine-run.sh> <prefix>
# A new prefix links the profile's Desktop, Documents, Templates and the like
# to the Linux user's home, so a Desktop shortcut would land in $HOME: each
# such link becomes a folder of the prefix. Wine's menu builder, which a
# shortcut saved on the Desktop or in the Start menu starts (and waits for),
# would write menu entries of the Linux user and hangs without a desktop
# session: it is switched off.
set -euo pipefail
run="$1" prefix="$2"
"$run" "$prefix" cmd.exe /c exit
while IFS= read -r -d '' link; do
  rm "$link"
  mkdir "$link"
done < <(find "$prefix/drive_c/users" -type l -print0)
"$run" "$prefix" reg.exe add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d "" /f >/dev/null
