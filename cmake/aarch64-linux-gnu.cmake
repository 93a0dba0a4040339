# Cross build for 64-bit ARM Linux (Debian arm64) on an amd64 Debian machine, with Debian's own
# cross compilers (crossbuild-essential-arm64) and the arm64 multiarch development packages
# (qtbase5-dev:arm64 and the rest, after `dpkg --add-architecture arm64`). scripts/cross-arm64
# installs them and uses this file:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Multiarch keeps the arm64 libraries beside the amd64 ones on the same root (/usr/lib/
# aarch64-linux-gnu, headers in /usr/include and /usr/include/aarch64-linux-gnu), and Debian's
# cross compilers search exactly there, so there is no separate sysroot. Qt's code generators
# (moc, uic, rcc) are the machine's own amd64 programs, which Qt's arm64 CMake files name.
#
# Tests and other programs built here run under user-mode emulation (qemu-user-static): ctest
# starts them through CMAKE_CROSSCOMPILING_EMULATOR, with no binfmt registration needed.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Only the arm64 package configuration files; the amd64 ones would hand out amd64 libraries and
# the amd64 include folder. cmake/arm64-pkgconfig stands in for an arm64 development package that
# cannot be installed beside its amd64 twin (see the file there); a real one, found first, wins.
set(DESK_ARM64_PKGCONFIG
    /usr/lib/aarch64-linux-gnu/pkgconfig
    /usr/share/pkgconfig
    ${CMAKE_CURRENT_LIST_DIR}/arm64-pkgconfig)
list(JOIN DESK_ARM64_PKGCONFIG ":" DESK_ARM64_PKGCONFIG)
set(ENV{PKG_CONFIG_LIBDIR} "${DESK_ARM64_PKGCONFIG}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The arm64 libraries are found in the multiarch folders through CMAKE_LIBRARY_ARCHITECTURE;
# programs (moc, uic, rcc, pkg-config) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The emulator ctest puts in front of every test program. -L: where the emulated program's loader
# and libraries are; with multiarch that is the machine's own root.
find_program(DESK_QEMU_AARCH64 qemu-aarch64-static)
if(DESK_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DESK_QEMU_AARCH64} -L /)
endif()
