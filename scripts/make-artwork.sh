#!/usr/bin/env bash
# Renders the committed images from their SVG sources in installer/gui/art:
# the application icon (installer/gui/app/icons: icon.ico with six PNG images,
# icon.png, and icon-16.rgba, the raw pixels of the 16-pixel image that the
# window uses) and the wizard's four images (installer/gui/web). The outputs
# are committed, so the build needs none of these tools; run this after
# changing an SVG. Needs rsvg-convert (librsvg2-bin), ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
art=installer/gui/art
icons=installer/gui/app/icons
web=installer/gui/web
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every image as plain 8-bit RGBA without time stamps, so a run on unchanged
# sources gives the same bytes.
render() {  # svg width height out
    rsvg-convert -w "$2" -h "$3" "$1" -o "$tmp/raw.png"
    convert "$tmp/raw.png" -define png:exclude-chunks=date,time -strip PNG32:"$4"
}

# 16 and 32 pixels come from the small drawing, whose edges sit on whole pixels.
for size in 16 32; do render "$art/icon-small.svg" "$size" "$size" "$tmp/icon-$size.png"; done
for size in 48 64 128 256; do render "$art/icon.svg" "$size" "$size" "$tmp/icon-$size.png"; done
render "$art/icon.svg" 512 512 "$icons/icon.png"
convert "$tmp/icon-16.png" -depth 8 rgba:"$icons/icon-16.rgba"

# The icon file: one directory entry per size, each image stored as PNG.
python3 - "$icons/icon.ico" "$tmp"/icon-{16,32,48,64,128,256}.png <<'PY'
import struct, sys
out, pngs = sys.argv[1], sys.argv[2:]
images = [open(p, "rb").read() for p in pngs]
sizes = [16, 32, 48, 64, 128, 256]
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    dim = 0 if size == 256 else size  # 0 means 256 in an icon directory
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(images))
PY

render "$art/title.svg" 730 730 "$web/title.png"
render "$art/logo-en.svg" 2236 300 "$web/logo-en.png"
render "$art/icon.svg" 1024 1024 "$web/tovrane-icon.png"
render "$art/fishing-banner.svg" 1760 2432 "$web/fishing-banner.png"
echo "make-artwork: images written to $icons and $web" >&2
