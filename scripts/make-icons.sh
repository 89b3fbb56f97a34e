#!/usr/bin/env bash
# Renders every icon the build and the bundles use from resources/icon.svg:
# icons/<n>x<n>.png for the hicolor theme sizes 16, 24, 32, 48, 64, 128 and
# 256 (the Linux package installs them, and resources/icon.svg itself as the
# scalable icon), icons/icon.ico (32-bit images of 16, 24, 32, 48, 64 and 256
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

# The sizes of the hicolor theme; the package installs each of these files.
for size in 16 24 32 48 64 128 256; do
  render "$size" "$out/${size}x${size}.png"
done

ico_parts=()
for size in 16 24 32 48 64 256; do
  ico_parts+=("$out/${size}x${size}.png")
done
# 32-bit BMP images for every size, the 256-pixel one included.
icotool --create --output="$out/icon.ico" "${ico_parts[@]}"

icns_parts=()
for size in 16 32 128 256 512; do
  render "$size" "$work/icns-$size.png"
  icns_parts+=("$work/icns-$size.png")
done
png2icns "$out/icon.icns" "${icns_parts[@]}" >/dev/null
