# Read by cpack when it makes the packages: the dependencies between them at
# the exact version being made (CPACK_DEBIAN_PACKAGE_RELEASE may be given on
# cpack's command line).
set(_zolt_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_ZOLT_PACKAGE_DEPENDS "libvelmor2 (= ${_zolt_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libvelmor2 (= ${_zolt_version}), libzolt1 (= ${_zolt_version}), libjsoncpp-dev")
# civetweb loads OpenSSL for TLS by the unversioned names "libssl.so" and
# "libcrypto.so", which only libssl-dev provides.
set(CPACK_DEBIAN_MANAGER_PACKAGE_DEPENDS
    "libvelmor2 (= ${_zolt_version}), libzolt1 (= ${_zolt_version}), libssl-dev")
