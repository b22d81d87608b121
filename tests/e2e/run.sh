#!/usr/bin/env bash
# Runs every whole-system test script of this directory against a build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
export ZOLT_BUILD="$build"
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
exit $fail
