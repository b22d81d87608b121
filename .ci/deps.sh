#!/usr/bin/env bash
# Installs what the build and the tests need, only when it is missing.
# A fresh Debian machine has the compilers, CMake, GoogleTest and Google
# Benchmark; everything else comes from Debian's packages and the npm registry.
# The whole-system tests use openssl (a certificate for the TLS central
# system), iproute2 and util-linux (network namespaces, taskset); the HTTP
# tests use curl as a client, unzip as the package unpacker and zip to make
# a package; the installer's page is tested in a headless chromium (driven
# by the npm package playwright-core).
#
# With --armhf or --arm64 (make test-armhf, make test-arm64, make package) it
# also installs what building for the board and testing under emulation
# need, and nothing of it otherwise: Debian's multiarch architecture, its
# cross toolchain, the development packages of every dependency for that
# architecture (jsoncpp, civetweb, OpenSSL, GoogleTest) and qemu-user-static
# (whose binfmt_misc entry .ci/binfmt.sh registers for the tests).
set -euo pipefail
cd "$(dirname "$0")/.."

CROSS_ARCHES=()
for arg in "$@"; do
    case "$arg" in
    --armhf) CROSS_ARCHES+=(armhf) ;;
    --arm64) CROSS_ARCHES+=(arm64) ;;
    *) echo "deps: unknown option $arg" >&2; exit 2 ;;
    esac
done

# civetweb loads OpenSSL by the unversioned names "libssl.so" and
# "libcrypto.so", which only libssl-dev provides; the tests make their TLS
# certificate with the openssl command.
PACKAGES=(cmake g++ pkg-config libjsoncpp-dev libcivetweb-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev libssl-dev
          openssl iproute2 util-linux curl unzip zip chromium)

# dpkg-dev: dpkg-shlibdeps, which fills the packages' dependencies.
PACKAGES+=(dpkg-dev)
# python3: the folders' include check (tools/depcheck.py); nodejs depends on
# it anyway.
PACKAGES+=(python3)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 && SUDO="sudo"
fi

added_arch=0
for arch in "${CROSS_ARCHES[@]}"; do
    PACKAGES+=("crossbuild-essential-$arch" qemu-user-static
               "libjsoncpp-dev:$arch" "libcivetweb-dev:$arch" "libssl-dev:$arch"
               "libgtest-dev:$arch" "libgmock-dev:$arch")
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        [ "$(id -u)" -eq 0 ] || [ -n "$SUDO" ] || { echo "deps: need root to add the architecture $arch" >&2; exit 1; }
        $SUDO dpkg --add-architecture "$arch"
        added_arch=1
    fi
done

# Installed for the machine's own architecture (or the one named after ":");
# with a second architecture, the plain name may stand for both.
native=$(dpkg --print-architecture)
installed() {
    local name=${1%%:*} arch=$native
    [ "$name" = "$1" ] || arch=${1#*:}
    dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$name" 2>/dev/null | grep -Eq "^($arch|all) installed$"
}
missing=()
for p in "${PACKAGES[@]}"; do
    installed "$p" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm): only the
# commands matter.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
        echo "deps: need root to install: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    echo "deps: installing ${missing[*]}"
    # A new architecture has no package lists yet.
    [ "$added_arch" -eq 0 ] || $SUDO apt-get update
    # A machine whose package lists were never fetched cannot install
    # anything: fetch them and try again.
    if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
        $SUDO apt-get update
        $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
    fi
fi

# Test tools pinned in package.json / package-lock.json.
if [ -f package-lock.json ]; then
    stamp=node_modules/.lock-stamp
    if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
        npm ci --no-audit --no-fund
        cp package-lock.json "$stamp"
    fi
fi
