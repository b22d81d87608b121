#!/usr/bin/env bash
# Runs every benchmark program of a build and every script of bench/ once,
# with tiny sample counts, and checks only that each runs to its end and
# prints its figures (the figures themselves mean nothing here). A new
# program (bench/*.cpp) or script (bench/*.js, which takes --smoke) is picked
# up as it is.
#   bench/smoke.sh [build]     (default build/, configured with ZOLT_BENCH=ON)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
fail=0
ran=0
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

for b in "$build"/bench/*Bench; do
    [ -x "$b" ] || continue
    name="$(basename "$b")"
    ran=$((ran + 1))
    if ! cases="$("$b" --benchmark_list_tests 2>&1)"; then
        echo "bench-smoke FAIL $name (cannot list its benchmarks)"; echo "$cases"; fail=1; continue
    fi
    if ! ZOLT_BENCH_SMOKE=1 "$b" --benchmark_min_time=0.001 --benchmark_counters_tabular=true >"$out" 2>&1; then
        echo "bench-smoke FAIL $name"; tail -30 "$out"; fail=1; continue
    fi
    # Every benchmark of the program printed its line of figures.
    missing=""
    while read -r c; do
        [ -n "$c" ] || continue
        grep -qF -- "${c%%/*}" "$out" || missing="$missing $c"
    done <<<"$cases"
    if [ -n "$missing" ]; then
        echo "bench-smoke FAIL $name (no figures for:$missing)"; tail -30 "$out"; fail=1
    else
        echo "bench-smoke PASS $name ($(grep -c . <<<"$cases") benchmarks)"
    fi
done
if [ "$ran" -eq 0 ]; then
    echo "bench-smoke FAIL no benchmark program in $build/bench (configure with -DZOLT_BENCH=ON)"
    fail=1
fi

for s in "$here"/*.js; do
    name="$(basename "$s")"
    if ! ZOLT_BUILD="$build" node "$s" --smoke >"$out" 2>&1; then
        echo "bench-smoke FAIL $name"; tail -60 "$out"; fail=1; continue
    fi
    # Figures: numbers, none of them undefined or not a number.
    if ! grep -q '[0-9]' "$out" || grep -qE '\b(NaN|undefined|Infinity)\b' "$out"; then
        echo "bench-smoke FAIL $name (no usable figures)"; cat "$out"; fail=1
    else
        echo "bench-smoke PASS $name"
    fi
done
exit $fail
