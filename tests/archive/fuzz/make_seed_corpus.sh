#!/usr/bin/env bash
# Writes a small seed corpus for the ZIP reader's fuzzer into DIR: one little archive per method
# and tool, ZIP64, odd names, and the reader's hostile-byte regressions. With RAW_DIR, also the raw
# Deflate64 streams of those archives for the decoder's own fuzzer, each after a byte that its
# target reads as piece sizes.
# usage: make_seed_corpus.sh DIR [RAW_DIR]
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
python3 -c 'print("\n".join("line %d of the seed text" % (i * 7919 % 1000) for i in range(3000)))' >"$work/text.txt"
(cd "$work" && 7z a -tzip -mm=Deflate64 -bd "$out/7z-deflate64.zip" text.txt src >/dev/null)
"${gen[@]}" deflate64 "$out/hand-deflate64.zip"
if [ $# -ge 2 ]; then
    mkdir -p "$2"
    python3 - "$2" "$out/7z-deflate64.zip" "$out/hand-deflate64.zip" <<'PY'
import struct, sys, zipfile
for path in sys.argv[2:]:
    with open(path, "rb") as f:
        data = f.read()
    for info in zipfile.ZipFile(path).infolist():
        if info.compress_type != 9:
            continue
        at = info.header_offset
        name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
        start = at + 30 + name_len + extra_len
        stem = path.rsplit("/", 1)[-1] + "-" + info.filename.replace("/", "_")
        for cut in (0x00, 0x35, 0xF2):
            with open("%s/%s-%02x" % (sys.argv[1], stem, cut), "wb") as out:
                out.write(bytes([cut]) + data[start : start + info.compress_size])
PY
fi
cp "$here"/fuzz/regressions/* "$out"/ 2>/dev/null || true
