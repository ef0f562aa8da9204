#!/usr/bin/env bash
# quarn-flash and the core for 64-bit Windows: cross-built with Debian's
# mingw-w64 into build-windows/ and tested under wine. googletest comes from
# Debian's /usr/src/googletest, libusb from Debian's source package of
# libusb-1.0; both are built once into build-windows/deps and kept there.
# Ends with build-windows/quarn-flash-windows.zip, what a Windows user gets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
deps="$build/deps"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

# apt-get source needs the source index, which a fresh machine lacks.
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $sudo tee /etc/apt/sources.list.d/quarn-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo apt-get update -qq
fi
bash "$root/scripts/setup.sh" g++-mingw-w64-x86-64 wine64 wine dpkg-dev

export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$deps/src"

if [ ! -f "$deps/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$deps/googletest-build"
  cmake --install "$deps/googletest-build" >/dev/null
fi

if [ ! -f "$deps/bin/libusb-1.0.dll" ]; then
  (
    cd "$deps/src"
    rm -rf libusb-1.0-*/
    apt-get source -qq libusb-1.0
    cd libusb-1.0-*/
    ./configure -q --host=$triple --prefix="$deps" --disable-static --disable-udev \
      CC=$triple-gcc-posix LDFLAGS="-static-libgcc"
    make -s -j2
    make -s install
  )
fi
# The licence that goes with the DLL.
cp "$(ls -d "$deps"/src/libusb-1.0-*/ | head -1)/COPYING" "$deps/libusb-COPYING.txt"

export PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQUARN_DEPS="$deps" -DQUARN_BUILD_UI=OFF -DQUARN_WERROR="${QUARN_WERROR:-OFF}" >/dev/null
cmake --build "$build"
# quarn-flash finds libusb's DLL beside it, as in the zip.
cp "$deps/bin/libusb-1.0.dll" "$build/tools/quarn-flash/"

wineboot -i >/dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure -j2

# What a Windows user gets.
package="$build/package/quarn-flash-windows"
rm -rf "$build/package"
mkdir -p "$package"
cp "$build/tools/quarn-flash/quarn-flash.exe" "$deps/bin/libusb-1.0.dll" "$deps/libusb-COPYING.txt" \
  "$root/packaging/windows/README-Windows.txt" "$package/"
cp "$root/LICENSE" "$package/LICENSE.txt"
x86_64-w64-mingw32-strip "$package/quarn-flash.exe" "$package/libusb-1.0.dll"
(cd "$build/package" && cmake -E tar cf ../quarn-flash-windows.zip --format=zip quarn-flash-windows)
echo "Made $build/quarn-flash-windows.zip"
