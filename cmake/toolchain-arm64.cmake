# Cross build for Debian's 64-bit ARM (arm64), with Debian's multiarch
# packages: crossbuild-essential-arm64 and the :arm64 development packages
# of every dependency (bash .ci/deps.sh --arm64 installs them).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(ZOLT_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
