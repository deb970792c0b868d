#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing OSKE TROMBEL needs.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  clang clang-format clang-tidy libclang-rt-14-dev
  libboost-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libicu-dev zlib1g-dev libssl-dev
  libzxing-dev libpng-dev libjpeg62-turbo-dev qrencode imagemagick ffmpeg
  libcairo2-dev libpango1.0-dev libfreetype-dev libfontconfig-dev libqpdf-dev qpdf libsimdjson-dev fonts-dejavu-core
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev xvfb xauth
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  poppler-utils chromium nodejs curl ca-certificates
  libxlsxwriter-dev
  # Only the test that opens our workbooks in another program needs it (about 80 MB to fetch, 260 MB installed,
  # without the recommended packages).
  libreoffice-calc-nogui
)

# With --windows, also what the Windows cross build needs (scripts/build-windows.sh): the mingw-w64 toolchain and
# zlib, the build tools the dependency recipes run (scripts/windows-deps.sh), and Wine for the tests.
if [ "${1:-}" = "--windows" ]; then
  DEBIAN_PACKAGES+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    libz-mingw-w64-dev dpkg-dev meson autoconf automake libtool gperf tcl wine64 wine
  )
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's chromium through playwright-core; no browser download happens.
if [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
  (cd "$here/tests/browser" && npm install --no-audit --no-fund --loglevel=error)
fi
