#!/usr/bin/env bash
# Runs every benchmark program of a build and every script of bench/ with
# their full sample counts, and prints their figures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build-bench}" && pwd)"
for b in "$build"/bench/*Bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
for s in "$here"/*.js; do
    echo "== $(basename "$s")"
    ZOLT_BUILD="$build" node "$s"
done
