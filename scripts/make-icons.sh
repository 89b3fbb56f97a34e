#!/usr/bin/env bash
# Renders every icon the build and the bundles use from resources/icon.svg:
# the PNGs, icons/icon.ico (32-bit images of 16, 24, 32, 48, 64 and 256
# pixels) and icons/icon.icns. The results are committed, so the normal build
# does not need these tools; running this again needs Debian's librsvg2-bin,
# icoutils and icnsutils.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/resources/icon.svg"
out="$root/resources/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

render() { # size file
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png -o "$2" "$src"
}

render 32 "$out/32x32.png"
render 128 "$out/128x128.png"
render 256 "$out/128x128@2x.png"

ico_parts=()
for size in 16 24 32 48 64 256; do
  render "$size" "$work/$size.png"
  ico_parts+=("$work/$size.png")
done
# 32-bit BMP images for every size, the 256-pixel one included.
icotool --create --output="$out/icon.ico" "${ico_parts[@]}"

icns_parts=()
for size in 16 32 128 256 512; do
  render "$size" "$work/icns-$size.png"
  icns_parts+=("$work/icns-$size.png")
done
png2icns "$out/icon.icns" "${icns_parts[@]}" >/dev/null
