#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time and reports what it did.
set -uo pipefail
build="$(cd "${1:-build-fuzz}" && pwd)"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
status=0
for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    corpus="$here/corpus-$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
    echo "== $name ($seconds s)"
    log="$(mktemp)"
    if "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        grep -E "^stat::number_of_executed_units|^stat::new_units_added|Done [0-9]+ runs" "$log" | tail -3
    else
        status=1
        tail -60 "$log"
        echo "FUZZ FAILURE in $name (reproducer in the working directory)"
    fi
    rm -f "$log"
done
exit $status
