#!/usr/bin/env bash
# The same bytes on every architecture: the native build and a cross build
# (run under qemu-user through binfmt_misc) each write a manager database and
# a set of frames (tools/layout-check); the files must be byte-identical, and
# each build reads its own and the other's, both ways: the four readings must
# agree field by field, every field read, every record decoded, every date
# past 2038 (and 2106) intact.
#
#   bash tests/cross/layout.sh NATIVE_BUILD_DIR TARGET_BUILD_DIR
set -euo pipefail
native="$1/tools/layout-check/layout-check"
target="$2/tools/layout-check/layout-check"
for p in "$native" "$target"; do [ -x "$p" ] || { echo "layout: $p missing" >&2; exit 1; }; done
tmp=$(mktemp -d /tmp/zolt-layout-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

"$native" write "$tmp/native"
"$target" write "$tmp/target"
fail=0
for f in bdd.dat frames.bin; do
    if cmp "$tmp/native/$f" "$tmp/target/$f"; then
        echo "same bytes: $f ($(stat -c %s "$tmp/native/$f") bytes)"
    else
        echo "FAIL: $f differs between the architectures"
        fail=1
    fi
done
"$native" read "$tmp/native" > "$tmp/native-reads-native.json"
"$native" read "$tmp/target" > "$tmp/native-reads-target.json"
"$target" read "$tmp/native" > "$tmp/target-reads-native.json"
"$target" read "$tmp/target" > "$tmp/target-reads-target.json"
for r in native-reads-target target-reads-native target-reads-target; do
    if diff -u "$tmp/native-reads-native.json" "$tmp/$r.json" > "$tmp/$r.diff"; then
        echo "same fields: $r"
    else
        echo "FAIL: $r differs field by field from native-reads-native:"
        head -60 "$tmp/$r.diff"
        fail=1
    fi
done
# What every reading must show (checked on one: the others are equal to it).
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const bad = [];
if (!r.database.read) bad.push("database not read");
if (!r.database.sameBytesWrittenAgain) bad.push("database written again differs");
if (r.framesLeftOver !== 0) bad.push("frames left over: " + r.framesLeftOver);
for (const f of r.frames || []) {
    if (f.error || !f.decoded || !f.sameBytesWrittenAgain || !f.headerSameInMemory)
        bad.push("frame " + f.record + ": " + JSON.stringify({ error: f.error, decoded: f.decoded,
            same: f.sameBytesWrittenAgain, header: f.headerSameInMemory }));
}
const text = JSON.stringify(r);
const dates = (text.match(/"(\d{4})-\d\d-\d\dT\d\d:\d\d:\d\dZ"/g) || []).map((d) => Number(d.slice(1, 5)));
if (!dates.some((y) => y >= 2040 && y < 2106)) bad.push("no date after 2038 read back");
if (!dates.some((y) => y > 2106)) bad.push("no date after 2106 read back");
if (dates.some((y) => y < 2040)) bad.push("a date before 2040 read back (written from 2040 on): " + dates.filter((y) => y < 2040));
console.log(`frames: ${(r.frames || []).length} records; dates read: ${dates.length}`);
if (bad.length) { console.log("FAIL: " + bad.join("\nFAIL: ")); process.exit(1); }
' "$tmp/native-reads-native.json" || fail=1
if [ "$fail" -ne 0 ]; then
    echo "layout: 0 passed, 1 failed"
    exit 1
fi
echo "layout: 1 passed, 0 failed"
