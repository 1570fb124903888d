#!/usr/bin/env python3
"""Writes a stand-in runtime package: about SIZE_MIB MiB in about COUNT deflate members, half
compressible text, half incompressible bytes, sizes spread from a few KiB to tens of MiB.
usage: make_package.py OUT [SIZE_MIB [COUNT]]"""
import os
import random
import sys
import zipfile

out = sys.argv[1]
size = int(sys.argv[2] if len(sys.argv) > 2 else 1024) << 20
count = int(sys.argv[3] if len(sys.argv) > 3 else 2000)
rng = random.Random(1215)

words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11))) for _ in range(3000)]
corpus = bytearray()
while len(corpus) < 8 << 20:
    line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 16)))
    corpus += f"{rng.randint(0, 99999)}: {line}\n".encode()
corpus = bytes(corpus)

sizes = [rng.lognormvariate(0, 1.6) for _ in range(count)]
scale = size / sum(sizes)
sizes = [max(1, int(s * scale)) for s in sizes]

tmp = out + ".tmp"
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
    for i, n in enumerate(sizes):
        if i % 2 == 0:
            start = rng.randrange(0, len(corpus) - min(n, len(corpus) - 1))
            data = bytearray()
            while len(data) < n:
                data += corpus[start : start + n - len(data)]
                start = 0
            name = f"models/m{i // 100:02d}/part{i:04d}.txt"
        else:
            data = os.urandom(n)
            name = f"lib/l{i // 100:02d}/blob{i:04d}.bin"
        zf.writestr(name, bytes(data))
    zf.writestr("Orvessa", b"#!/bin/sh\necho main\n")
os.replace(tmp, out)
