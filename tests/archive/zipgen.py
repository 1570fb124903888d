#!/usr/bin/env python3
"""Makes the ZIP archives the archive tests read, with Python's zipfile, and the hand-made bad ones.

zipgen.py tree METHOD SRC_DIR OUT [--zip64]   every file and directory below SRC_DIR
zipgen.py names OUT                            CP437, UTF-8, NUL-cut, backslash and duplicate names
zipgen.py count N OUT                          N small members
zipgen.py many N OUT                           N empty stored members, quickly
zipgen.py list OUT NAME...                     members NAME (raw, as given) holding NAME and a line feed
zipgen.py symlink TARGET OUT                   a symlink member to TARGET, then a member through it
zipgen.py main-first MAIN OUT                  the main executable first, then other members
zipgen.py bad KIND OUT [MAIN]                     crc | crc-two | localname | truncated | method | badutf8 | main-crc
zipgen.py deflate64 OUT                        Deflate64 members encoded here: length code 285, distance codes 30, 31
zipgen.py regressions DIR                      the reader's regression inputs (fuzz/regressions), field by field
"""
import os
import struct
import sys
import zipfile

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflate": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}


def tree(method, src, out, zip64):
    with zipfile.ZipFile(out, "w", METHODS[method]) as zf:
        for root, dirs, files in os.walk(src):
            dirs.sort()
            for d in dirs:
                rel = os.path.relpath(os.path.join(root, d), src)
                zf.writestr(zipfile.ZipInfo(rel + "/"), b"")
            for f in sorted(files):
                path = os.path.join(root, f)
                rel = os.path.relpath(path, src)
                info = zipfile.ZipInfo(rel)
                info.compress_type = METHODS[method]
                with open(path, "rb") as source, zf.open(info, "w", force_zip64=zip64) as dest:
                    dest.write(source.read())


def patch(path, old, new):
    """Replaces every occurrence of `old` by `new` (same length) in the file: both headers."""
    assert len(old) == len(new)
    with open(path, "rb") as f:
        data = f.read()
    assert old in data, old
    with open(path, "wb") as f:
        f.write(data.replace(old, new))


def set_flag_bits(path, name_bytes, bits):
    """Sets general-purpose bits in the local and central headers of the member named name_bytes."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for sig, flag_at, name_len_at, fixed in ((b"PK\x03\x04", 6, 26, 30), (b"PK\x01\x02", 8, 28, 46)):
        pos = data.find(sig)
        while pos >= 0:
            n = struct.unpack_from("<H", data, pos + name_len_at)[0]
            if bytes(data[pos + fixed : pos + fixed + n]) == name_bytes:
                flags = struct.unpack_from("<H", data, pos + flag_at)[0]
                struct.pack_into("<H", data, pos + flag_at, flags | bits)
            pos = data.find(sig, pos + 4)
    with open(path, "wb") as f:
        f.write(data)


def names(out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("cafX.txt", b"cp437 name\n")
        zf.writestr("\u00f1and\u00fa/\u00e9t\u00e9.txt", b"utf-8 name\n")
        zf.writestr("cut.txtQtail", b"cut at the NUL\n")
        zf.writestr("dir\\sub\\back.txt", b"backslashes\n")
        zf.writestr("dup.txt", b"first\n")
        zf.writestr("other.txt", b"between\n")
        import warnings

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            zf.writestr("dup.txt", b"second, the one that wins\n")
    patch(out, b"cafX.txt", b"caf\x82.txt")  # 0x82 is "é" in code page 437
    patch(out, b"cut.txtQtail", b"cut.txt\x00tail")


def count(n, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        for i in range(n):
            zf.writestr("m%04d.txt" % i, b"member %d\n" % i)


def many(n, out):
    with zipfile.ZipFile(out, "w") as zf:
        for i in range(n):
            zf.writestr(zipfile.ZipInfo("m%05d" % i), b"")


def member_list(out, names):
    with zipfile.ZipFile(out, "w") as zf:
        for i, name in enumerate(names):
            info = zipfile.ZipInfo(chr(ord("A") + i) * len(name.encode()))
            zf.writestr(info, name.encode() + b"\n")
    # zipfile itself would rewrite such names; put them in afterwards, same length.
    with open(out, "rb") as f:
        data = f.read()
    for i, name in enumerate(names):
        placeholder = chr(ord("A") + i).encode() * len(name.encode())
        data = data.replace(placeholder, name.encode())
    with open(out, "wb") as f:
        f.write(data)


def symlink(target, out):
    with zipfile.ZipFile(out, "w") as zf:
        link = zipfile.ZipInfo("link")
        link.create_system = 3
        link.external_attr = (0o120777 << 16)
        zf.writestr(link, target.encode())
        zf.writestr("link/pwned.txt", b"must not leave the extraction directory\n")


def main_first(main, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr(main, b"#!/bin/sh\necho main\n")
        zf.writestr("lib/core.bin", os.urandom(4096))
        zf.writestr("data/model.txt", b"weights\n" * 1000)
        zf.writestr("readme.txt", b"hello\n")


def bad(kind, out, main="Orvessa"):
    if kind in ("crc", "main-crc"):
        first = main if kind == "main-crc" else "good.txt"
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as zf:
            zf.writestr(first, b"fine data here\n")
            zf.writestr("data/broken.bin", b"ABCDEFGHIJKLMNOPQRSTUVWXYZ")
            if kind == "main-crc":
                zf.writestr("other.txt", b"other\n")
        victim = b"fine data here" if kind == "main-crc" else b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        patch(out, victim, victim[:5] + bytes([victim[5] ^ 0x01]) + victim[6:])
    elif kind == "crc-two":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as zf:
            for i in range(300):
                zf.writestr("m%04d.txt" % i, b"member %04d data\n" % i)
        patch(out, b"member 0100 data", b"member 0100 dbta")
        patch(out, b"member 0200 data", b"member 0200 dbta")
    elif kind == "localname":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("first.txt", b"first\n")
            zf.writestr("aaaa.txt", b"the central directory calls me aaaa\n")
        with open(out, "rb") as f:
            data = bytearray(f.read())
        local_name = data.find(b"aaaa.txt")  # the local header's name comes before the central one
        data[local_name : local_name + 8] = b"zzzz.txt"
        with open(out, "wb") as f:
            f.write(data)
    elif kind == "truncated":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("a.txt", b"a" * 5000)
            zf.writestr("b.txt", os.urandom(5000))
        with open(out, "rb") as f:
            data = f.read()
        with open(out, "wb") as f:
            f.write(data[: data.find(b"PK\x01\x02")])
    elif kind == "method":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as zf:
            zf.writestr("ok.txt", b"fine\n")
            zf.writestr("imploded.bin", b"pretend this is imploded")
        with open(out, "rb") as f:
            data = bytearray(f.read())
        for sig, method_at, name_len_at, fixed in ((b"PK\x03\x04", 8, 26, 30), (b"PK\x01\x02", 10, 28, 46)):
            pos = data.find(sig)
            while pos >= 0:
                n = struct.unpack_from("<H", data, pos + name_len_at)[0]
                if bytes(data[pos + fixed : pos + fixed + n]) == b"imploded.bin":
                    struct.pack_into("<H", data, pos + method_at, 6)
                pos = data.find(sig, pos + 4)
        with open(out, "wb") as f:
            f.write(data)
    elif kind == "badutf8":
        with zipfile.ZipFile(out, "w") as zf:
            zf.writestr("ok.txt", b"fine\n")
            zf.writestr("badX.txt", b"name is not UTF-8\n")
        patch(out, b"badX.txt", b"bad\xff.txt")
        set_flag_bits(out, b"bad\xff.txt", 0x0800)
    else:
        raise SystemExit("unknown kind " + kind)


class BitWriter:
    """A deflate bit stream: values least significant bit first, Huffman codes most significant first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def bits(self, value, count):
        self.acc |= value << self.count
        self.count += count
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def code(self, code, length):
        self.bits(int(format(code, "0%db" % length)[::-1], 2), length)

    def align(self):
        if self.count:
            self.bits(0, 8 - self.count)


# Deflate64's length codes 257..285 (285: 3 plus 16 extra bits) and distance codes 0..31.
LENGTHS = [(3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (8, 0), (9, 0), (10, 0), (11, 1), (13, 1), (15, 1), (17, 1),
           (19, 2), (23, 2), (27, 2), (31, 2), (35, 3), (43, 3), (51, 3), (59, 3), (67, 4), (83, 4), (99, 4),
           (115, 4), (131, 5), (163, 5), (195, 5), (227, 5), (3, 16)]
DISTANCES = [(1, 0), (2, 0), (3, 0), (4, 0), (5, 1), (7, 1), (9, 2), (13, 2), (17, 3), (25, 3), (33, 4), (49, 4),
             (65, 5), (97, 5), (129, 6), (193, 6), (257, 7), (385, 7), (513, 8), (769, 8), (1025, 9), (1537, 9),
             (2049, 10), (3073, 10), (4097, 11), (6145, 11), (8193, 12), (12289, 12), (16385, 13), (24577, 13),
             (32769, 14), (49153, 14)]


def fixed_symbol(w, symbol):
    if symbol < 144:
        w.code(0x30 + symbol, 8)
    elif symbol < 256:
        w.code(0x190 + symbol - 144, 9)
    elif symbol < 280:
        w.code(symbol - 256, 7)
    else:
        w.code(0xC0 + symbol - 280, 8)


def deflate64_fixed(ops):
    """One final fixed-Huffman block of ("lit", bytes) and ("match", length, distance) operations;
    lengths over 258 take code 285. Returns (stream, data)."""
    w = BitWriter()
    data = bytearray()
    w.bits(1, 1)
    w.bits(1, 2)
    for op in ops:
        if op[0] == "lit":
            for b in op[1]:
                fixed_symbol(w, b)
            data += op[1]
            continue
        _, length, distance = op
        if length > 258:
            index = 28
        else:
            index = max(i for i in range(28) if LENGTHS[i][0] <= length)
        fixed_symbol(w, 257 + index)
        w.bits(length - LENGTHS[index][0], LENGTHS[index][1])
        code = max(i for i in range(32) if DISTANCES[i][0] <= distance)
        w.code(code, 5)
        w.bits(distance - DISTANCES[code][0], DISTANCES[code][1])
        assert distance <= len(data)
        for _ in range(length):
            data.append(data[-distance])
    fixed_symbol(w, 256)
    w.align()
    return bytes(w.out), bytes(data)


def raw_zip(out, members):
    """Writes members (name, method, compressed bytes, data) field by field."""
    import zlib

    body = bytearray()
    central = bytearray()
    for name, method, compressed, data in members:
        crc = zlib.crc32(data)
        fields = struct.pack("<HHHHHIIIH", 21, 0, method, 0, 0, crc, len(compressed), len(data), len(name))
        central += b"PK\x01\x02" + struct.pack("<H", 21) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0, len(body))
        central += name
        body += b"PK\x03\x04" + fields + struct.pack("<H", 0) + name + compressed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(bytes(body) + bytes(central) + end)


def deflate64(out):
    import random

    rng = random.Random(64)
    seed = bytes(rng.randrange(256) for _ in range(50000))
    long_stream, long_data = deflate64_fixed(
        [("lit", seed), ("match", 65538, 50000), ("match", 300, 40000), ("match", 3, 65536),
         ("match", 258, 32769), ("match", 10, 49153), ("lit", b"tail"), ("match", 70, 1)])
    short_stream, short_data = deflate64_fixed([("lit", b"ab"), ("match", 5000, 2), ("lit", b"end")])
    empty_stream, empty_data = deflate64_fixed([])
    raw_zip(out, [(b"long.bin", 9, long_stream, long_data), (b"short.txt", 9, short_stream, short_data),
                  (b"empty", 9, empty_stream, empty_data)])


def crafted_zip(members, tail=b""):
    """An archive written field by field from member dicts: name, method, compressed, data, and the
    fields a hostile archive gets wrong (flags, crc, usize, central_extra, disk, local_name,
    local_extra_length); `tail` goes after the end record."""
    import zlib

    body = bytearray()
    central = bytearray()
    for m in members:
        name = m["name"]
        crc = m.get("crc", zlib.crc32(m["data"]))
        usize = m.get("usize", len(m["data"]))
        csize = m.get("csize", len(m["compressed"]))
        fields = struct.pack("<HHHHIII", m.get("flags", 0), m["method"], 0, 0, crc, csize, usize)
        local_name = m.get("local_name", name)
        local = b"PK\x03\x04" + struct.pack("<H", 20) + fields
        local += struct.pack("<HH", len(local_name), m.get("local_extra_length", 0)) + local_name
        extra = m.get("central_extra", b"")
        central += b"PK\x01\x02" + struct.pack("<HH", 20, 20) + fields
        central += struct.pack("<HHHHHII", len(name), len(extra), 0, m.get("disk", 0), 0, 0, m.get("offset", len(body)))
        central += name + extra
        if "offset" not in m:
            body += local + m["compressed"]
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(body), 0)
    return bytes(body) + bytes(central) + end + tail


def regressions(out_dir):
    """Inputs at the reader's limits, each refused (or read) for one reason; their outcomes are
    listed by hand in fuzz/regressions.txt."""
    import random
    import zlib

    def deflated(data):
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        return packer.compress(data) + packer.flush()

    rng = random.Random(29)
    noise = bytes(rng.randrange(256) for _ in range(5000))
    text = b"a regression input\n"
    plain = {"name": b"a.txt", "method": 0, "compressed": text, "data": text}

    # A Deflate64 block whose first match reaches before the first byte.
    w = BitWriter()
    w.bits(1, 1)
    w.bits(1, 2)
    for b in b"ab":
        fixed_symbol(w, b)
    fixed_symbol(w, 257)  # length 3
    w.code(4, 5)  # distance 5 (code 4, one extra bit: 0)
    w.bits(0, 1)
    fixed_symbol(w, 256)
    w.align()
    far = bytes(w.out)
    long_stream, long_data = deflate64_fixed([("lit", noise)])

    lzma_props = b"\x5d" + struct.pack("<I", 0xFFFFFFFF)  # lc 3, lp 0, pb 2; a 4 GiB dictionary
    cases = {
        "empty-archive.zip": crafted_zip([]),
        "bytes-after-the-end-record.zip": crafted_zip([plain], tail=b"\0" * 100),
        "same-local-header-twice.zip": crafted_zip([plain, dict(plain, offset=0)]),
        "crc-differs.zip": crafted_zip([dict(plain, crc=zlib.crc32(text) ^ 1)]),
        "stored-shorter-than-declared.zip": crafted_zip([dict(plain, usize=len(text) + 10)]),
        "deflate-past-declared-size.zip": crafted_zip(
            [{"name": b"zeros.bin", "method": 8, "compressed": deflated(bytes(1 << 20)), "data": bytes(1000)}]),
        "deflate-cut-short.zip": crafted_zip(
            [{"name": b"noise.bin", "method": 8, "compressed": deflated(noise)[:2500], "data": noise}]),
        "deflate64-distance-before-start.zip": crafted_zip(
            [{"name": b"far.bin", "method": 9, "compressed": far, "data": b"ab\0\0\0"}]),
        "deflate64-cut-short.zip": crafted_zip(
            [{"name": b"noise.bin", "method": 9, "compressed": long_stream[:2500], "data": long_data}]),
        "bzip2-not-a-stream.zip": crafted_zip(
            [{"name": b"b.bin", "method": 12, "compressed": b"not a bzip2 stream", "data": text}]),
        "lzma-properties-size-wrong.zip": crafted_zip(
            [{"name": b"l.bin", "method": 14, "compressed": b"\x09\x14\x06\x00" + lzma_props + b"\0" * 8,
              "data": text}]),
        "lzma-dictionary-too-large.zip": crafted_zip(
            [{"name": b"big.bin", "method": 14, "compressed": b"\x09\x14\x05\x00" + lzma_props + b"\0" * 8,
              "data": text, "usize": 512 << 20}]),
        "zip64-field-missing.zip": crafted_zip([dict(plain, usize=0xFFFFFFFF)]),
        "zip64-field-short.zip": crafted_zip(
            [dict(plain, usize=0xFFFFFFFF, csize=0xFFFFFFFF, central_extra=struct.pack("<HHQ", 1, 8, len(text)))]),
        "utf8-flag-on-a-cp437-name.zip": crafted_zip([dict(plain, name=b"caf\x82.txt", flags=0x0800)]),
        "local-name-differs.zip": crafted_zip([dict(plain, local_name=b"b.txt")]),
        "local-extra-past-the-end.zip": crafted_zip([dict(plain, local_extra_length=0xFFFF)]),
        "member-on-another-disk.zip": crafted_zip([dict(plain, disk=1)]),
        "method-99.zip": crafted_zip([dict(plain, method=99)]),
        "encrypted-flag.zip": crafted_zip([dict(plain, flags=0x0001)]),
    }
    os.makedirs(out_dir, exist_ok=True)
    for name, data in cases.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


def main(argv):
    cmd = argv[1]
    if cmd == "tree":
        tree(argv[2], argv[3], argv[4], "--zip64" in argv[5:])
    elif cmd == "names":
        names(argv[2])
    elif cmd == "count":
        count(int(argv[2]), argv[3])
    elif cmd == "many":
        many(int(argv[2]), argv[3])
    elif cmd == "list":
        member_list(argv[2], argv[3:])
    elif cmd == "symlink":
        symlink(argv[2], argv[3])
    elif cmd == "main-first":
        main_first(argv[2], argv[3])
    elif cmd == "bad":
        bad(argv[2], argv[3], *argv[4:5])
    elif cmd == "deflate64":
        deflate64(argv[2])
    elif cmd == "regressions":
        regressions(argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
