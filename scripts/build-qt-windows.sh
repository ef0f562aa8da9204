#!/usr/bin/env bash
# Qt 6 for 64-bit Windows, cross-built with Debian's mingw-w64 from Debian's own
# qt6-base source package, of the same version as the host tools (moc, rcc,
# uic) that Debian's qt6-base-dev-tools brings. Only what the window needs:
# Core, Gui, Widgets and Test, the windows, offscreen and minimal platform
# plugins, with PNG, zlib, PCRE2, HarfBuzz and FreeType bundled.
#
# Built once into a cache folder outside the clone (QUARN_CACHE, else
# ~/.cache/quarn), named by Qt's version and a hash of the options below and
# the toolchain file; reused when present. A second run while one builds
# waits for it. Prints the folder Qt is installed in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${QUARN_QT_JOBS:-$(nproc)}"
bash "$root/scripts/setup-windows.sh" >&2

version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
options=(
  -DCMAKE_BUILD_TYPE=Release
  # Optimised for size: smaller DLLs to download, and a fifth less time to
  # build than Qt's default, which takes -O3 for Core and Gui; the window
  # asks nothing of Qt's speed.
  -DFEATURE_optimize_size=ON
  -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON
  -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF
  # Debian's source lacks wintab.h; the qwindows plugin does not link with
  # DirectWrite 3 in this version; DirectWrite itself stays on.
  -DFEATURE_tabletevent=OFF -DFEATURE_directwrite3=OFF -DFEATURE_directwrite=ON
  -DFEATURE_accessibility=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_png=ON -DFEATURE_system_png=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  # The windows platform once: not again as the Direct2D platform.
  -DFEATURE_direct2d=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_pcre2=ON -DFEATURE_system_pcre2=OFF
  -DFEATURE_harfbuzz=ON -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF
  -DFEATURE_sql=OFF -DFEATURE_icu=OFF
)
key="$( (printf '%s\n' "${options[@]}"; cat "$toolchain") | sha256sum | cut -c1-12)"
cache="${QUARN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarn}"
prefix="$cache/qt-${version%%+*}-mingw-w64-$key"
mkdir -p "$cache"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$cache/qt-build-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
(
  cd "$work"
  apt-get source -qq "qt6-base=$version" >&2
)
source_dir="$(ls -d "$work"/qt6-base-*/)"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >&2
cmake --build "$work/build" --parallel "$jobs" >&2
cmake --install "$work/build" >&2
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
