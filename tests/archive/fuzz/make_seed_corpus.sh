#!/usr/bin/env bash
# Writes a small seed corpus for the ZIP reader's fuzzer into DIR: one little archive per method
# and tool, ZIP64, odd names, and the reader's hostile-byte regressions.
set -euo pipefail
mkdir -p "$1"
out=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/dir"
printf 'hello hello hello hello\n' > "$work/src/a.txt"
head -c 300 /dev/urandom > "$work/src/dir/b.bin"
: > "$work/src/empty"
gen=(python3 "$here/zipgen.py")
for method in stored deflate bzip2 lzma; do
    "${gen[@]}" tree "$method" "$work/src" "$out/py-$method.zip"
done
"${gen[@]}" tree deflate "$work/src" "$out/py-zip64.zip" --zip64
"${gen[@]}" names "$out/names.zip"
"${gen[@]}" list "$out/hostile.zip" ../x /abs/y 'x/a:b/c.' '..\..\evil'
"${gen[@]}" bad localname "$out/localname.zip"
"${gen[@]}" bad truncated "$out/truncated.zip"
(cd "$work/src" && zip -qrX "$out/infozip.zip" . && zip -qrX -P pw "$out/encrypted.zip" a.txt)
(cd "$work/src" && 7z a -tzip -mm=LZMA:eos=off -bd "$out/7z-lzma.zip" . >/dev/null && 7z a -tzip -mm=BZip2 -bd "$out/7z-bzip2.zip" . >/dev/null)
cp "$here"/fuzz/regressions/* "$out"/ 2>/dev/null || true
