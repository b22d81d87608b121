# Top-level entry points. `make demo` runs the main job, `make test` every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps build unit asan e2e test tsan bench fuzz demo soak clean test-armhf test-arm64 package test-package

all: build

deps:
	@bash .ci/deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

unit: build
	ctest --test-dir build --output-on-failure

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure

e2e: build
	bash tests/e2e/run.sh build

test: unit asan tsan e2e

tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZOLT_TESTS=OFF -DZOLT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j$(JOBS)
	bash bench/run.sh build-bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_TESTS=OFF \
	  -DZOLT_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j$(JOBS)
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

demo: build
	bash tests/e2e/demo.sh build

# The whole site for a long while (ZOLT_SOAK_MINUTES, 10 by default), not
# part of `make test`.
soak: build
	ZOLT_BUILD="$(CURDIR)/build" node tests/e2e/soak.js

# The board's build (32-bit ARM, hard float) under emulation: cross build,
# unit tests under qemu-user, the same bytes as the x86-64 build both ways,
# the program run from its package. Not part of `make test` (too long for
# its budget); see the README for its times. test-arm64 is the same for
# 64-bit ARM boards.
test-armhf:
	bash .ci/deps.sh --armhf
	bash tests/cross/run.sh armhf

test-arm64:
	bash .ci/deps.sh --arm64
	bash tests/cross/run.sh arm64

# Debian packages for amd64 (build/packages/) and armhf (build-armhf/packages/).
package: build
	cd build && cpack
	bash .ci/deps.sh --armhf
	ZOLT_CROSS_STEPS=build bash tests/cross/run.sh armhf
	cd build-armhf && DEB_HOST_ARCH=armhf cpack

# The amd64 packages installed, run, upgraded and removed as an installer
# would, in a scratch root (also part of `make e2e`).
test-package: build
	ZOLT_BUILD="$(CURDIR)/build" node --test tests/e2e/package.test.js

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-armhf build-arm64
