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
# traces, much less to compile and link).
SANITIZER_TARGETS := velmor_tests zolt_tests manager_tests
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DZOLT_TEST_TOOLS_DIR=$(CURDIR)/build/tools

.PHONY: all deps build unit asan asan-build tsan tsan-build e2e test stress bench bench-smoke fuzz demo soak clean

all: build

deps:
	@bash .ci/deps.sh

# The normal build, benchmark programs included (bench-smoke runs them).
build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

unit: build
	ctest --test-dir build --output-on-failure -j$(TEST_JOBS)

asan-build: build
	cmake -S . -B build-asan $(SANITIZER_FLAGS) -DZOLT_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS) --target $(SANITIZER_TARGETS)

asan: asan-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j$(TEST_JOBS)

tsan-build: build
	cmake -S . -B build-tsan $(SANITIZER_FLAGS) -DZOLT_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS) --target $(SANITIZER_TARGETS)

tsan: tsan-build
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j$(TEST_JOBS)

e2e: build
	E2E_JOBS=$(TEST_JOBS) bash tests/e2e/run.sh build

bench-smoke: build
	bash bench/smoke.sh build

test: unit asan tsan e2e bench-smoke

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

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
