#!/usr/bin/env bash
# Renders the logo (icons/logo.svg) into the splash page's logo, the icon
# group icons/icon.ico (seven PNG images) and the bundle PNGs. Run it after
# changing the artwork and commit the outputs.
# Needs rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
svg="$root/icons/logo.svg"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Keep only IHDR, IDAT and IEND: no background, gamma or text chunks.
strip_png() {
  python3 - "$1" <<'PY'
import struct, sys, zlib
path = sys.argv[1]
data = open(path, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
out, i = [data[:8]], 8
while i < len(data):
    n, kind = struct.unpack('>I4s', data[i:i + 8])
    if kind in (b'IHDR', b'IDAT', b'IEND'):
        out.append(data[i:i + 12 + n])
    i += 12 + n
ihdr = out[1]
width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', ihdr[8:21])
assert (depth, colour, interlace) == (8, 6, 0), (depth, colour, interlace)
open(path, 'wb').write(b''.join(out))
PY
}

render() {  # size output
  rsvg-convert --width "$1" --height "$1" --format png "$svg" -o "$2"
  strip_png "$2"
}

for size in 16 24 32 48 64 128 256; do
  render "$size" "$tmp/$size.png"
done
cp "$tmp/256.png" "$root/splash/logo-icon.png"
# The seven sizes; 32x32.png and 128x128.png double as bundle icons, and
# 128x128@2x.png is the 256 image under its bundle name.
for size in 16 24 32 48 64 128 256; do
  cp "$tmp/$size.png" "$root/icons/${size}x${size}.png"
done
cp "$tmp/256.png" "$root/icons/128x128@2x.png"

# icon.ico: header, one 16-byte entry per image (0 colours, 1 plane, 32 bits
# per pixel; a side of 256 is written as 0), then the PNG files.
python3 - "$root/icons/icon.ico" "$tmp" <<'PY'
import struct, sys
out, tmp = sys.argv[1], sys.argv[2]
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [open(f'{tmp}/{s}.png', 'rb').read() for s in sizes]
header = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
entries, blobs = b'', b''
for s, png in zip(sizes, images):
    side = 0 if s == 256 else s
    entries += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
    blobs += png
open(out, 'wb').write(header + entries + blobs)
PY
echo "icons written"
