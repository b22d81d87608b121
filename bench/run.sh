#!/usr/bin/env bash
# Runs every benchmark of a build and prints its figures.
set -euo pipefail
build="$(cd "${1:-build-bench}" && pwd)"
for b in "$build"/bench/*Bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
