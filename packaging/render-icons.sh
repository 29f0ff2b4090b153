#!/usr/bin/env bash
# Makes the committed PNG icons again from verbmill.svg; run after changing the SVG.
# Needs rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" verbmill.svg -o "icons/verbmill-$size.png"
done
