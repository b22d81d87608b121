#!/usr/bin/env bash
# `make test`: every stage, with the time each took. After the normal build,
# two chains run side by side: the sanitizer builds with their tests
# (compiling: the machine's cores) and the normal build's tests (mostly
# waiting on timers and sockets), so that neither leaves the cores idle.
# Each stage's output goes to build/test-logs/<stage>.log and is printed
# once the stage is over (whole, so that the chains do not mix their
# lines). Stages are `make` targets: `make unit`, `make asan`, ...
#   tests/run-all.sh [make options]     (e.g. CMAKE_FLAGS=...)
set -uo pipefail
cd "$(dirname "$0")/.."
logs="build/test-logs"
mkdir -p "$logs"
result="$(mktemp -d)"
trap 'rm -rf "$result"' EXIT
t0=$(date +%s)

# One stage: make <target>, timed (wall, and CPU seconds of the stage's
# processes), its log printed whole at the end.
stage() {
    local name="$1" start rc cpu
    shift
    start=$(date +%s)
    rc=0
    /usr/bin/time -f "%U %S" -o "$result/$name.cpu" make --no-print-directory "$@" "$name" >"$logs/$name.log" 2>&1 || rc=$?
    cpu="$(awk '{ printf "%.0f", $1 + $2 }' "$result/$name.cpu" 2>/dev/null)"
    {
        echo "===== $name"
        cat "$logs/$name.log"
        printf '===== %s: %s, %d s (%s s of CPU), ended at %d s\n' "$name" "$([ $rc -eq 0 ] && echo PASS || echo FAIL)" \
            "$(($(date +%s) - start))" "${cpu:-?}" "$(($(date +%s) - t0))"
    } | flock "$result/out" cat
    echo "$name $rc $(($(date +%s) - start)) ${cpu:-?}" >>"$result/stages"
    return $rc
}

# A chain of stages: each after the previous one passed.
chain() {
    local s
    for s in "$@"; do
        [ "$s" = "--" ] && continue
        stage "$s" "${MAKE_ARGS[@]}" || return 1
    done
}

MAKE_ARGS=("$@" NO_BUILD=1)
# The include rules first (seconds): a fault there does not stop the others.
stage depcheck
if stage build "$@"; then
    chain asan-build asan tsan-build tsan &
    sanitizers=$!
    chain unit e2e bench-smoke &
    normal=$!
    wait $sanitizers
    wait $normal
fi

echo "===== make test: $(($(date +%s) - t0)) s"
printf '  %-12s %-5s %6s %8s\n' stage result "wall s" "CPU s"
fail=0
while read -r name rc wall cpu; do
    printf '  %-12s %-5s %6s %8s\n' "$name" "$([ "$rc" -eq 0 ] && echo PASS || echo FAIL)" "$wall" "$cpu"
    [ "$rc" -eq 0 ] || fail=1
done <"$result/stages"
# A chain stopped by a failure leaves its later stages out: say so.
for s in depcheck build asan-build asan tsan-build tsan unit e2e bench-smoke; do
    grep -q "^$s " "$result/stages" || { echo "  $s: not run"; fail=1; }
done
exit $fail
