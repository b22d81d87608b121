#!/usr/bin/env bash
# Runs every whole-system test of this directory against a build: the shell
# scripts (test_*.sh), then the Node tests (*.test.js), E2E_JOBS files side
# by side, each in Node's test runner in a process of its own (each file's
# sites have their own root and ports, see lib/ports.js). A new file is
# picked up as it is. Each file's report is printed whole once it has run.
#   tests/e2e/run.sh [build]      (default build/)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
export ZOLT_BUILD="$build"
jobs="${E2E_JOBS:-$(( $(nproc) * 2 ))}"
fail=0
shopt -s nullglob
for t in "$here"/test_*.sh; do
    name="$(basename "$t")"
    if bash "$t"; then
        echo "e2e PASS $name"
    else
        echo "e2e FAIL $name"
        fail=1
    fi
done

# The longest files first (as long as they took in the last run against this
# build), so that the short ones fill the gaps; files not timed yet first.
durations="$build/e2e-durations.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files=()
while read -r _ f; do files+=("$f"); done < <(
    for f in "$here"/*.test.js; do
        d="$(awk -v n="$(basename "$f")" '$2 == n { print $1 }' "$durations" 2>/dev/null || true)"
        echo "${d:-999999999} $f"
    done | sort -rn -k1,1 -s)

# One file: its report, its time, its verdict.
run_file() {
    local f="$1" work="$E2E_WORK" name start rc
    name="$(basename "$f")"
    start="$(date +%s%3N)"
    rc=0
    node --test --test-reporter=spec "$f" >"$work/$name.log" 2>&1 || rc=$?
    echo "$(( $(date +%s%3N) - start )) $name" >>"$work/durations"
    {
        echo "=== $name"
        cat "$work/$name.log"
        if [ "$rc" -eq 0 ]; then echo "e2e PASS $name"; else echo "e2e FAIL $name"; fi
    } | flock "$work/out" cat
    [ "$rc" -eq 0 ] || echo "$name" >>"$work/failed"
}
export -f run_file
export E2E_WORK="$work"
if [ "${#files[@]}" -gt 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n1 -P "$jobs" bash -c 'run_file "$1"' _ || true
    [ ! -e "$work/failed" ] || fail=1
    sort -rn "$work/durations" >"$durations"
    echo "e2e files (ms, longest first):"
    sed 's/^/  /' "$durations"
fi
if [ "$fail" -eq 0 ]; then echo "e2e PASS"; else echo "e2e FAIL: $(cat "$work/failed" 2>/dev/null | tr '\n' ' ')"; fi
exit $fail
