#!/usr/bin/env bash
# The release the end-to-end runs under Wine install, as a source folder of
# tovrane-release-builder:
#   make-release.sh <folder> <program.exe>
# The suite's daemon and GUI are copies of <program.exe>, three more core
# components hold a file each, the game module "alpha" needs the extension
# "lima-tools", and the release's version is 1.3.0.
set -euo pipefail
release="$1" program="$2"
rm -rf "$release"
for key in cli gui locales tovrane-core updater module-alpha ext-lima-tools; do mkdir -p "$release/$key"; done
cp "$program" "$release/tovrane-core/tovrane-core.exe"
cp "$program" "$release/gui/tovrane-gui.exe"
for key in cli locales updater; do printf 'content of %s' "$key" >"$release/$key/$key.bin"; done
printf '{}' >"$release/module-alpha/module.json"
printf 'pass\n' >"$release/ext-lima-tools/ext.py"
cat >"$release/release.json" <<'JSON'
{"version": "1.3.0",
 "components": {"module-alpha": {"meta": {"display_name": "Alpha", "requires_extensions": ["lima-tools"]}}}}
JSON
