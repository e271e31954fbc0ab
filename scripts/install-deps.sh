#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and
# running halvane needs. Run as root on a fresh machine; safe to run again.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop backend: GTK 3, WebKitGTK 4.1, tray menu, notifications
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  # embedded assets
  libbrotli-dev libpng-dev librsvg2-bin imagemagick
  # page bridge: JSON arguments and answers
  nlohmann-json3-dev
  # end-to-end tests: X server, Wayland compositor, session bus, X tools,
  # network namespaces
  xvfb weston xauth fonts-dejavu-core x11-utils xdotool dbus dbus-x11 libglib2.0-bin iproute2
  # a small window manager: closes and shows under one, as on a desktop
  openbox
  util-linux procps
  python3 python3-gi gir1.2-glib-2.0
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine's Node.js may come with its own npm; Debian's npm only when
# there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi
