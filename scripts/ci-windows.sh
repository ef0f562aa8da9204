#!/usr/bin/env bash
# The window, the demo, quarn-flash and the core for 64-bit Windows:
# cross-built with Debian's mingw-w64 into build-windows/ and tested under
# wine, the window's suites in Xvfb. googletest comes from Debian's
# /usr/src/googletest, libusb from Debian's source package of libusb-1.0; both
# are built once into build-windows/deps and kept there. Qt comes from
# scripts/build-qt-windows.sh, built once into a cache outside the clone.
# Ends with what a Windows user gets: build-windows/QuarnForVxUpdateOnly-setup.exe
# (installed, started and uninstalled under wine here) and
# build-windows/QuarnForVxUpdateOnly-windows.zip, the same files without installing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
deps="$build/deps"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32

bash "$root/scripts/setup-windows.sh"
qt="$(bash "$root/scripts/build-qt-windows.sh")"

export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$deps/src"
# The DLLs that the programs load from the build tree: the compiler's
# runtime, Qt's and libusb's.
gcc_dlls="$(dirname "$($triple-g++-posix -print-file-name=libstdc++-6.dll)")"
pthread_dlls="$(dirname "$($triple-gcc-posix -print-file-name=libwinpthread-1.dll)")"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH="$(windows_path "$gcc_dlls");$(windows_path "$pthread_dlls");$(windows_path "$qt/bin");$(windows_path "$deps/bin")"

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
# Line tables only (-g1): wine's backtraces name function, file and line;
# the full debug information took half again as long to build, and the
# packages strip it anyway.
flags="-O2 -g1 -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DQUARN_DEPS="$deps" -DQUARN_QT="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQUARN_WERROR="${QUARN_WERROR:-OFF}" >/dev/null
wineboot -i >/dev/null 2>&1 || true
cmake --build "$build"

# The window draws its texts in Arial, which Windows has; here Liberation
# Sans, its metric twin, stands in for it: in the prefix's Fonts folder, as
# Arial's replacement, for the windows platform; as the only family in the
# offscreen platform's font folder, which wine cannot be told through the
# environment (it passes no QT_ variable on), only through the registry's.
liberation=/usr/share/fonts/truetype/liberation
mkdir -p "$build/fonts"
cp "$liberation"/LiberationSans-*.ttf "$build/fonts/"
cp "$liberation"/LiberationSans-*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
for face in Regular Bold Italic BoldItalic; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v "Liberation Sans $face (TrueType)" \
    /d "LiberationSans-$face.ttf" /f >/dev/null
done
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d "Liberation Sans" /f >/dev/null
wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d "$(windows_path "$build/fonts")" /f >/dev/null
wineserver -w

# The window's suites on the windows platform draw into this X server.
xvfb-run -a -s '-screen 0 1024x768x24 -br' ctest --test-dir "$build" --output-on-failure -j2

# What a Windows user gets, and the installer tried as a user would.
bash "$root/scripts/package-windows.sh" "$build" "$deps" "$qt"
bash "$root/scripts/check-installer-windows.sh" "$build/QuarnForVxUpdateOnly-setup.exe"
