#!/usr/bin/env bash
# Makes the links the Windows tests need, from the Linux side: under Wine,
# CreateSymbolicLinkW answers success and creates nothing, while a Linux
# symbolic link inside the prefix shows as a reparse point.
#   <root>/real/inner/          a folder, and real/file.txt a file
#   <root>/link -> real         a link to a folder
#   <root>/file-link -> real/file.txt
#   <root>/remove-me -> real    the link the tree-removal test removes
#   <root>/zip-target/f.txt -> ../zip-outside.txt
#                               the link an extraction replaces, not writes through
#   <root>/zip-away/keep.txt                   a folder no extraction may reach
#   <root>/zip-link-top/data -> ../zip-away    a link where an entry's first folder goes
#   <root>/zip-link-deep/data/sub -> ../../zip-away   the same, one folder deeper
#   <root>/gui-none/tovrane-gui.exe -> ../real, <root>/gui-none/Tovrane.exe -> ../gone.exe
#                               program names whose links lead to a folder and to nothing
#   <root>/gui-file/Tovrane.exe -> ../real/file.txt   a program name whose link leads to a file
#
#   make-links.sh <wine-run.sh> <prefix> <root below the prefix>
set -euo pipefail
run="$1"
prefix="$2"
root="$3"
# The first Wine run makes the prefix afresh, removing whatever is in its
# place: links made before it would be lost, or break its removal.
"$run" "$prefix" cmd.exe /c exit
rm -rf "$root"
mkdir -p "$root/real/inner"
printf 'target' >"$root/real/file.txt"
ln -s real "$root/link"
ln -s real/file.txt "$root/file-link"
ln -s real "$root/remove-me"
printf 'precious' >"$root/zip-outside.txt"
mkdir -p "$root/zip-target"
ln -s ../zip-outside.txt "$root/zip-target/f.txt"
mkdir -p "$root/zip-away" "$root/zip-link-top" "$root/zip-link-deep/data"
printf 'precious' >"$root/zip-away/keep.txt"
ln -s ../zip-away "$root/zip-link-top/data"
ln -s ../../zip-away "$root/zip-link-deep/data/sub"
mkdir -p "$root/gui-none" "$root/gui-file"
ln -s ../real "$root/gui-none/tovrane-gui.exe"
ln -s ../gone.exe "$root/gui-none/Tovrane.exe"
ln -s ../real/file.txt "$root/gui-file/Tovrane.exe"
