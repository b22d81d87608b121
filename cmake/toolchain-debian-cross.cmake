# What every Debian multiarch cross build shares; the including toolchain
# file sets ZOLT_CROSS_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZOLT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZOLT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZOLT_CROSS_TRIPLET})

# Headers and libraries of the target come from the multiarch directories
# (/usr/include and /usr/lib/<triplet>); programs (pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZOLT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZOLT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run through qemu-user's binfmt_misc entry (registered by
# .ci/binfmt.sh), never through an explicit emulator prefix: the tests start
# target programs as children, and a prefix would show in /proc/self/comm.
