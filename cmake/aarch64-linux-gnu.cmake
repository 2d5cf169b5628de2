# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM (a Raspberry Pi 3 or later, most i.MX 8 boards) on a Debian
# machine with the arm64 architecture added: Debian's cross compiler, the arm64 libraries
# beside the machine's own (multiarch), Qt's tools (moc) from the machine's own Qt, and the
# tests run under qemu-user. ./dev arm64 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Only the arm64 side's libraries and packages, the machine's own programs.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)
