#!/usr/bin/env bash
# Runs a command with qemu-user's binfmt_misc entry of a target registered,
# so that the target's programs start like native ones (the tests start
# target programs as children, and /proc/self/comm shows the program's own
# name, which an explicit "qemu-arm-static prog" prefix would not).
#
#   bash .ci/binfmt.sh arm|aarch64 COMMAND [ARGS...]
#
# The entry comes from qemu-user-static (/usr/lib/binfmt.d/qemu-<target>.conf,
# flag F: the interpreter is opened now, and P: argv[0] is kept). It is
# registered for the command only and removed after, unless it was already
# registered. Needs root (a CI machine, or this container); binfmt_misc is
# mounted when it is not.
set -euo pipefail
target=$1
shift
dir=/proc/sys/fs/binfmt_misc
conf=/usr/lib/binfmt.d/qemu-$target.conf
[ -f "$conf" ] || { echo "binfmt: $conf missing (qemu-user-static)" >&2; exit 1; }
if [ ! -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" || { echo "binfmt: cannot mount $dir (needs root)" >&2; exit 1; }
fi
entry="$dir/qemu-$target"
registered_here=0
if [ ! -e "$entry" ]; then
    cat "$conf" > "$dir/register" || { echo "binfmt: cannot register qemu-$target (needs root)" >&2; exit 1; }
    registered_here=1
fi
cleanup() {
    if [ "$registered_here" -eq 1 ] && [ -e "$entry" ]; then echo -1 > "$entry" || true; fi
}
trap cleanup EXIT
"$@"
