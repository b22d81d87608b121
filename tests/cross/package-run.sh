#!/usr/bin/env bash
# The program of the target's packages, run as the board would run it (under
# qemu-user through binfmt_misc when the target is not this machine): the
# packages are unpacked into a scratch root, then "zolt-manager --version",
# then a short start in that root (ZOLT_ROOT; no peer; the recording shell
# stands in for /bin/sh) that must serve the installed web page over HTTP,
# and a stop with SIGTERM that must end with status 0 and the database saved.
#
#   bash tests/cross/package-run.sh PACKAGE_DIR ARCH TRIPLET
set -euo pipefail
pkgdir=$1 arch=$2 triplet=$3
root=$(mktemp -d /tmp/zolt-pkgrun-XXXXXX)
pid=
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    if [ "${ZOLT_E2E_KEEP:-}" = 1 ]; then echo "kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$root/manager.log" ] && tail -30 "$root/manager.log"
    echo "package-run ($arch): 0 passed, 1 failed"
    exit 1
}

for p in libvelmor2 libzolt1 zolt-manager; do
    deb=$(ls "$pkgdir"/${p}_*_"$arch".deb 2>/dev/null | sort -V | tail -1)
    [ -n "$deb" ] || fail "no $p package for $arch in $pkgdir"
    echo "unpacking $(basename "$deb")"
    dpkg-deb -x "$deb" "$root"
done
export LD_LIBRARY_PATH="$root/usr/lib/$triplet"
program="$root/usr/bin/zolt-manager"
file -b "$program" 2>/dev/null || true

version=$("$program" --version) || fail "--version exited with $?"
[ "$version" = "1.25" ] || fail "--version printed '$version'"
echo "--version: $version"

# Free ports of this machine for every listening port of the manager.
read -r http chargepoint modem monitoring < <(node -e '
const net = require("net");
Promise.all([0, 1, 2, 3].map(() => new Promise((ok) => { const s = net.createServer();
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => ok(p)); }); })))
  .then((ports) => console.log(ports.join(" ")));')
mkdir -p "$root/var/zolt/conf" "$root/shell"
cp "$root/usr/share/zolt-manager/zolt-manager_config.conf" "$root/var/zolt/conf/"
sed -i -e "s/^PORT_HTTP=.*/PORT_HTTP=$http/" -e "s/^PORT_TCP_DM_CHARGEPOINT=.*/PORT_TCP_DM_CHARGEPOINT=$chargepoint/" \
    -e "s/^PORT_TCP_DM_MODEM=.*/PORT_TCP_DM_MODEM=$modem/" -e "s/^PORT_TCP_DM_MONITORING=.*/PORT_TCP_DM_MONITORING=$monitoring/" \
    -e "s|^PORT_COM_METER=.*|PORT_COM_METER=/dev/ttyZOLTnone|" "$root/var/zolt/conf/zolt-manager_config.conf"
# Commands the manager would run on the board are only recorded.
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/shell/commands.log"\n' "$root" > "$root/shell/sh"
chmod +x "$root/shell/sh"

ZOLT_ROOT="$root" ZOLT_SHELL="$root/shell/sh" ZOLT_LOG_STDERR=1 ZOLT_TIME_SCALE=10 \
    "$program" > "$root/manager.log" 2>&1 &
pid=$!
deadline=$((SECONDS + 120))
status=
until status=$(curl -s -o "$root/page.html" -w '%{http_code}' "http://127.0.0.1:$http/index.html") && [ "$status" != 000 ]; do
    kill -0 "$pid" 2>/dev/null || fail "the manager ended before serving"
    [ $SECONDS -lt $deadline ] || fail "no HTTP answer within 120 s"
    sleep 0.5
done
echo "HTTP on port $http: $status"
if [ "$status" = 200 ]; then
    cmp -s "$root/page.html" "$root/opt/zolt/www/zolt-manager/index.html" || fail "the page served is not the installed one"
    echo "the installed web page is served"
fi
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "the manager ended with status $rc after SIGTERM"
[ -s "$root/var/zolt/bdd.dat" ] || fail "no database saved"
echo "stopped by SIGTERM with status 0, database saved ($(stat -c %s "$root/var/zolt/bdd.dat") bytes)"
echo "package-run ($arch): 1 passed, 0 failed"
