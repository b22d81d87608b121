#!/usr/bin/env bash
# The board's build, tested under emulation (make test-armhf / test-arm64):
#   1. cross-builds libraries, program, tools and unit tests into build-ARCH;
#   2. runs the unit tests there under qemu-user (binfmt_misc, registered for
#      the run only: .ci/binfmt.sh);
#   3. compares the database file and the frames of the native build and of
#      the target build, both ways (tests/cross/layout.sh);
#   4. builds the target's Debian packages and runs the program from them
#      under emulation: --version, then a short start and stop.
# Each step's time is printed (ZOLT_CROSS_STEPS="build unit layout package"
# chooses steps). CMAKE_FLAGS are passed to both configurations.
#
#   bash tests/cross/run.sh armhf|arm64
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=$1
case "$arch" in
armhf) qemu=arm triplet=arm-linux-gnueabihf ;;
arm64) qemu=aarch64 triplet=aarch64-linux-gnu ;;
*) echo "cross: armhf or arm64" >&2; exit 2 ;;
esac
build="build-$arch"
steps=${ZOLT_CROSS_STEPS:-build unit layout package}
jobs=${JOBS:-$(nproc)}
# shellcheck disable=SC2086
cmake_flags=(${CMAKE_FLAGS:-})
declare -A seconds
step() { # name command...
    local name=$1 start=$SECONDS
    shift
    echo "=== $name ($arch)"
    "$@"
    seconds[$name]=$((SECONDS - start))
    echo "=== $name ($arch): ${seconds[$name]} s"
}

configure_and_build() {
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${cmake_flags[@]}"
    cmake --build "$build" -j"$jobs"
}

unit_tests() {
    # Under emulation every test runs several times slower: the time-outs of
    # ctest are scaled, the tests' own waits are not (they wait on events).
    bash .ci/binfmt.sh "$qemu" ctest --test-dir "$build" --output-on-failure --timeout 3600
}

layout() {
    # The native side: the tool of the normal build.
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_flags[@]}" >/dev/null
    cmake --build build -j"$jobs" --target layout-check
    bash .ci/binfmt.sh "$qemu" bash tests/cross/layout.sh build "$build"
}

package_run() {
    (cd "$build" && DEB_HOST_ARCH="$arch" cpack)
    bash .ci/binfmt.sh "$qemu" bash tests/cross/package-run.sh "$build/packages" "$arch" "$triplet"
}

for s in $steps; do
    case "$s" in
    build) step build configure_and_build ;;
    unit) step unit unit_tests ;;
    layout) step layout layout ;;
    package) step package package_run ;;
    *) echo "cross: unknown step $s" >&2; exit 2 ;;
    esac
done
echo "=== times ($arch, $(nproc) cores):"
for s in $steps; do echo "  $s: ${seconds[$s]} s"; done
