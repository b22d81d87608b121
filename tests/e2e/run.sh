#!/usr/bin/env bash
# Runs every whole-system test of this directory against a build: the shell
# scripts (test_*.sh), then the Node tests (*.test.js), E2E_JOBS test files
# side by side (each file a process of its own with sites of its own: own
# root, own ports, see lib/ports.js). A new file is picked up as it is.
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
# The longest files first (as long as the last run of this build took them),
# so that the short ones fill the gaps; files not timed yet come first.
durations="$build/e2e-durations.txt"
files=()
while read -r _ f; do files+=("$f"); done < <(
    for f in "$here"/*.test.js; do
        n="$(basename "$f")"
        d="$(awk -v n="$n" '$2 == n { print $1 }' "$durations" 2>/dev/null || true)"
        echo "${d:-999999} $f"
    done | sort -rn -k1,1 -s)
# The whole-system tests of the simulated site, in Node's test runner (the
# central system lives in Node).
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if node --test --test-concurrency="$jobs" --test-reporter=tap --test-reporter-destination="$report" \
    --test-reporter=spec --test-reporter-destination=stdout "${files[@]}"; then
    echo "e2e PASS node tests"
else
    echo "e2e FAIL node tests"
    fail=1
fi
# Each file's time, for the order of the next run.
node -e '
const fs = require("fs");
const path = require("path");
const times = {};
let file = null;
for (const line of fs.readFileSync(process.argv[1], "utf8").split("\n")) {
    const t = /^# Subtest: (.*\.test\.js)$/.exec(line);
    if (t) file = path.basename(t[1]);
    const d = /^  duration_ms: ([\d.]+)/.exec(line);
    if (d && file) { times[file] = Math.round(Number(d[1])); file = null; }
}
const out = Object.entries(times).map(([f, ms]) => `${ms} ${f}`).join("\n");
if (out) fs.writeFileSync(process.argv[2], out + "\n");
' "$report" "$durations" || true
exit $fail
