# Cross build for 64-bit ARM Linux on a Debian x86-64 machine, with Debian's
# cross compiler (g++-aarch64-linux-gnu) and the arm64 development packages
# installed beside the host's (multiarch: dpkg --add-architecture arm64), and
# the binaries run under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DPAIRDIST_BUILD_PYTHON=OFF
# scripts/ci-aarch64.sh installs the packages (through scripts/setup.sh), and
# builds and runs the part of the suite CI runs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
# Multiarch: the target's libraries and CMake packages live in
# /usr/lib/aarch64-linux-gnu of the host's own tree (and no other
# architecture's directory is searched); the header-only packages (Eigen,
# CLI11) serve both architectures.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# ctest, gtest_discover_tests and tests that start a program as a child run
# the target's binaries through qemu. `-L /` makes qemu take the target's
# loader and libraries from the multiarch tree (/lib/ld-linux-aarch64.so.1,
# /usr/lib/aarch64-linux-gnu); with -L /usr/aarch64-linux-gnu the cross
# toolchain's loader meets the multiarch libc and threaded programs hang.
# QEMU_CPU in the environment picks the emulated CPU (qemu's default is max).
find_program(PAIRDIST_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static
             DOC "qemu-user for aarch64 (Debian's qemu-user-static or qemu-user)")
if(PAIRDIST_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAIRDIST_QEMU_AARCH64} -L /)
endif()
