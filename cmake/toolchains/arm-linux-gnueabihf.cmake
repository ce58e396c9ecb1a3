# SPDX-License-Identifier: Apache-2.0
# Cross build for Debian armhf with the distribution's cross compiler and the
# multiarch armhf libraries (libprotobuf-dev:armhf, libgtest-dev:armhf, ...);
# scripts/cross installs them. Test executables run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Multiarch: target libraries live in /usr/lib/arm-linux-gnueabihf beside the host's,
# and the headers under /usr/include are shared. The library architecture
# makes find_package and find_library look there first.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Tools that run during the build (protoc) are the host's.
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "Host protoc")

# ctest and gtest_discover_tests run every target executable through this.
# No -L prefix: the multiarch loader and C library (libc6:<arch>, pulled in
# by the multiarch packages) are where the executables look for them, and
# the cross sysroot's copy of the C library mixed with them hangs threads.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
