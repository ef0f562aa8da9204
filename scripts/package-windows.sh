#!/usr/bin/env bash
# What a Windows user gets, from the cross-build that scripts/ci-windows.sh
# made: one folder with the window, the demo, quarn-flash, the DLLs and Qt
# plugins they load, the sample files and README-Windows.txt, given out as a
# zip (for those who do not install) and as an installer made with NSIS.
# Arguments: the build folder, the deps folder, Qt's folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "$1")"
deps="$(realpath "$2")"
qt="$(realpath "$3")"
triple=x86_64-w64-mingw32
name=QuarnForVxUpdateOnly
version="$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/samples"
cp "$build/ui/$name.exe" "$build/ui/$name-demo.exe" "$build/cli/quarn-flash.exe" "$stage/"
# One C++ runtime for the programs and Qt: the compiler's, as DLLs.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$($triple-g++-posix -print-file-name=$dll)" "$stage/"
done
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$deps/bin/libusb-1.0.dll" "$stage/"
# Qt looks for its plugins beside the program.
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$build/ui/samples/esc-demo.vx" "$build/ui/samples/esc-demo.upd" "$build/ui/samples/box-demo.hex" "$stage/samples/"

# README and licences, with Windows line ends for Notepad.
text() { sed 's/\r*$/\r/' "$1" >"$stage/$2"; }
text "$root/packaging/windows/README-Windows.txt" README-Windows.txt
text "$root/LICENSE" LICENSE.txt
text "$deps/libusb-COPYING.txt" libusb-COPYING.txt
text /usr/share/doc/libqt6core6/copyright Qt-copyright.txt
text /usr/share/common-licenses/LGPL-3 Qt-LGPL-3.txt
text /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime-copyright.txt
text /usr/share/doc/mingw-w64-common/copyright mingw-w64-copyright.txt
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec $triple-strip {} +

zip="$build/$name-windows.zip"
rm -f "$zip"
(cd "$build/package" && cmake -E tar cf "$zip" --format=zip "$name")

# The uninstaller removes what the installer put there, file by file.
files="$build/package/uninstall-files.nsh"
(
  cd "$stage"
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
) >"$files"
setup="$build/$name-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DOUT="$setup" \
  "$root/packaging/windows/$name.nsi"

echo "Made $zip ($(stat -c %s "$zip") bytes) and $setup ($(stat -c %s "$setup") bytes)"
