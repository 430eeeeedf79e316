#!/usr/bin/env bash
# The installer's parts stand in layers: a part includes its own headers and
# those of the parts below it, never one above, so the install and the
# uninstall change without each other and the model without any of them.
# Usage: part_layers_test.sh <the installer's app folder>
set -euo pipefail
shopt -s nullglob
app=$1

# What each part may include besides itself.
declare -A below=(
    [model]=""
    [suite]="model"
    [context]="model"
    [elevate]="model"
    [install]="suite model"
    [uninstall]="suite model"
    [commands]="install uninstall suite model"
    [startup]="commands install uninstall elevate context suite model"
)

status=0
fail() {
    echo "$1"
    status=1
}

# A new folder needs its place among the others before its includes mean
# anything.
for dir in "$app"/*/ "$app"/include/installer/*/; do
    part=$(basename "$dir")
    case "$dir" in
        "$app"/include/ | "$app"/icons/ | "$app"/resources/) continue ;;
    esac
    [ -n "${below[$part]+set}" ] || fail "$part/: a folder that is no part of the layers"
done
for header in "$app"/include/installer/*; do
    [ -f "$header" ] && fail "include/installer/$(basename "$header"): a header outside its part's folder"
done

for part in "${!below[@]}"; do
    allowed=" $part ${below[$part]} "
    for folder in "$app/$part" "$app/include/installer/$part"; do
        [ -d "$folder" ] || continue
        while IFS=: read -r file used; do
            used=${used#\#include \"installer/}
            used=${used%/}
            case "$allowed" in
                *" $used "*) ;;
                *) fail "${file#"$app"/}: includes installer/$used/ from $part/" ;;
            esac
        done < <(grep -rHo '^#include "installer/[a-z_]*/' "$folder" || true)
    done
done
exit "$status"
