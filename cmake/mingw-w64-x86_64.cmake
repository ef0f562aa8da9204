# Cross-build for 64-bit Windows with Debian's mingw-w64, posix thread model
# (std::thread and std::mutex need it). Every program and DLL uses the
# compiler's runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1),
# which ship beside them: Qt's DLLs import them, and a program that linked a
# second, static copy would have two C++ runtimes in one process.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUARN_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUARN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARN_MINGW_TRIPLE}-windres)

# QUARN_DEPS: where scripts/ci-windows.sh installs googletest and libusb;
# QUARN_QT: where scripts/build-qt-windows.sh installed Qt.
set(CMAKE_FIND_ROOT_PATH /usr/${QUARN_MINGW_TRIPLE} ${QUARN_DEPS} ${QUARN_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_DEPS QUARN_QT)

# Tests and tools run under wine from the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
