# Cross build for Debian's 32-bit ARM, hard float (armhf), with Debian's
# multiarch packages: crossbuild-essential-armhf and the :armhf development
# packages of every dependency (bash .ci/deps.sh --armhf installs them).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(ZOLT_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
