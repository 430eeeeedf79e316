#!/usr/bin/env bash
# The asset table follows the web folder: a small project with the same build
# rule is built, a web file is edited, and the next build must regenerate the
# table; a build with nothing changed must do nothing.
# Arguments: cmake, ninja, the folder of EmbedAssets.cmake, the embed_assets tool.
set -euo pipefail
cmake=$1 ninja=$2 module_dir=$3 tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "embed_assets_rebuild: $*" >&2; exit 1; }

mkdir -p "$work/src/web"
printf '<p>one</p>\r\n' >"$work/src/web/index.html"
printf 'let a = 1;\r\n' >"$work/src/web/app.js"
cat >"$work/src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(embed_rebuild NONE)
list(APPEND CMAKE_MODULE_PATH "$module_dir")
include(EmbedAssets)
tovrane_embed_assets(OUTPUT "\${CMAKE_BINARY_DIR}/assets.cpp" WEB_DIR "\${CMAKE_SOURCE_DIR}/web"
                     HASH_SCRIPT /app.js TOOL "$tool" FILES index.html app.js)
add_custom_target(assets ALL DEPENDS "\${CMAKE_BINARY_DIR}/assets.cpp")
EOF

"$cmake" -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" >/dev/null
"$cmake" --build "$work/build" >/dev/null
[ -s "$work/build/assets.cpp" ] || fail "the first build wrote no table"
before=$(cat "$work/build/assets.cpp")

"$cmake" --build "$work/build" | grep -q "no work to do" || fail "a build without changes regenerated the table"

printf 'let a = 2;\r\n' >"$work/src/web/app.js"
touch -d "@$(($(date +%s) + 2))" "$work/src/web/app.js"
"$cmake" --build "$work/build" | grep -q "Compressing" || fail "editing a web file did not regenerate the table"
after=$(cat "$work/build/assets.cpp")
[ "$before" != "$after" ] || fail "the regenerated table did not change"

# A file the build names but the folder lacks fails the build and leaves the old table.
rm "$work/src/web/index.html"
if "$cmake" --build "$work/build" >"$work/log" 2>&1; then fail "a missing web file did not fail the build"; fi
grep -q "index.html" "$work/log" || fail "the failure does not name the missing file: $(cat "$work/log")"
echo "embed_assets_rebuild: ok"
