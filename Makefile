# Top-level entry points. `make demo` runs the main job, `make test` every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Test processes run side by side: each GoogleTest case is a CTest entry of
# its own, each whole-system test file a process of its own. Most of them
# wait on timers and sockets more than they compute, hence more than one per
# core.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
# The full length of the crash tests' kill loops (`make stress`); `make test`
# runs their short form.
STRESS_KILLS ?= 200

# The sanitizer builds build what their tests run and nothing else: the
# libraries and the test programs, no tools (the tests start the simulated
# peers of the normal build), no benchmarks, no fuzz targets; with line
# tables only as debug information (enough for the sanitizers' stack
# traces, much less to compile and link), and with clang, which compiles
# this code about twice as fast as gcc at -O0 (the normal build stays gcc's,
# the compiler of the board).
SANITIZER_CC ?= clang
SANITIZER_CXX ?= clang++
SANITIZER_TARGETS := velmor_tests zolt_tests manager_tests
SANITIZER_FLAGS := -DCMAKE_C_COMPILER=$(SANITIZER_CC) -DCMAKE_CXX_COMPILER=$(SANITIZER_CXX) \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DZOLT_TEST_TOOLS_DIR=$(CURDIR)/build/tools

# NO_BUILD=1: a test target runs its tests without building first (the
# stages of `make test`, see tests/run-all.sh, build once beforehand).
built = $(if $(NO_BUILD),,$(1))

.PHONY: all deps depcheck build unit asan asan-build tsan tsan-build e2e test stress bench bench-smoke fuzz demo soak clean test-armhf test-arm64 package test-package

all: build

deps:
	@bash .ci/deps.sh

# The folders' include rules (a DEPS file in each source folder): fails on
# an include that a folder's rules do not allow, or on rules that loop; then
# the check's own cases on scratch trees.
depcheck:
	python3 tools/depcheck.py
	python3 tools/depcheck_test.py

# The normal build, benchmark programs included (bench-smoke runs them).
build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

unit: $(call built,build)
	ctest --test-dir build --output-on-failure -j$(TEST_JOBS)

asan-build: $(call built,build)
	cmake -S . -B build-asan $(SANITIZER_FLAGS) -DZOLT_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS) --target $(SANITIZER_TARGETS)

asan: $(call built,asan-build)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j$(TEST_JOBS)

tsan-build: $(call built,build)
	cmake -S . -B build-tsan $(SANITIZER_FLAGS) -DZOLT_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS) --target $(SANITIZER_TARGETS)

tsan: $(call built,tsan-build)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j$(TEST_JOBS)

e2e: $(call built,build)
	E2E_JOBS=$(TEST_JOBS) bash tests/e2e/run.sh build

bench-smoke: $(call built,build)
	bash bench/smoke.sh build

# Every test: the normal build, then the sanitizer builds with their tests
# beside the normal build's tests; the time of every stage at the end.
test:
	bash tests/run-all.sh CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS)

# The crash tests at their full length (kill loops of $(STRESS_KILLS) kills),
# not part of `make test`.
stress: build
	ZOLT_CRASH_KILLS=$(STRESS_KILLS) ctest --test-dir build --output-on-failure -j$(TEST_JOBS) \
	  -R 'BacklogCrash|KilledWhileSaving'
	ZOLT_CRASH_KILLS=$(STRESS_KILLS) ZOLT_BUILD="$(CURDIR)/build" node --test tests/e2e/crashloop.test.js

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
