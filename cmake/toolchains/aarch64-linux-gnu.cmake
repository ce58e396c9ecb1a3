# SPDX-License-Identifier: Apache-2.0
# Cross build for Debian arm64 with the distribution's cross compiler and the
# multiarch arm64 libraries (libprotobuf-dev:arm64, libgtest-dev:arm64, ...);
# scripts/cross installs them. Test executables run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: target libraries live in /usr/lib/aarch64-linux-gnu beside the host's,
# and the headers under /usr/include are shared. The library architecture
# makes find_package and find_library look there first.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Tools that run during the build (protoc) are the host's.
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "Host protoc")

# ctest and gtest_discover_tests run every target executable through this.
# No -L prefix: the multiarch loader and C library (libc6:<arch>, pulled in
# by the multiarch packages) are where the executables look for them, and
# the cross sysroot's copy of the C library mixed with them hangs threads.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
